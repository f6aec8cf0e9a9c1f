/*
 * Checks how raw mail becomes the JSON of read_message_json: headers, text, dates, addresses and
 * attachments. Whole messages come from fixture files or are written inline and go through read,
 * which fails the test on an error. Finer rules are tested directly on MimeMessage,
 * embed_cid_images, clean_text_body and the address formatters. Expected strings are spelled as
 * UTF-8 bytes, because header and body text is converted to UTF-8 whatever charset it came in.
 */
#include <gtest/gtest.h>

#include "core/os_error.h"
#include "core/text.h"
#include "mailbox/message_text.h"
#include "mime/mime_message.h"

namespace bridge {
namespace {

std::string fixture(const std::string& name) {
  auto bytes = read_file_bytes(std::string(BRIDGE_SOURCE_DIR) + "/tests/fixtures/mail/" + name);
  EXPECT_TRUE(bytes.ok()) << name;
  // An unreadable file has already failed the test above; the empty string just lets the helper
  // return.
  return bytes ? *bytes : std::string();
}

// The default limit is far above the length of the short bodies here, so only tests that pass
// their own limit see truncation.
json read(std::string_view raw, uint64_t max_chars = 20000) {
  auto r = read_message_json(raw, "me@example.com", "INBOX", 7, max_chars);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error().text());
  return r ? *r : json();
}

TEST(ReadMessage, AlternativeMessageWholeResult) {
  json expected = {
      {"account", "me@example.com"},
      {"attachments", json::array()},
      {"cc", "dave@example.com, Eve, Q. <eve@example.com>"},
      {"date", "2025-06-03T09:05:00+02:00"},
      {"folder", "INBOX"},
      {"from", "Anna Berg <anna@example.org>"},
      {"inReplyTo", "parent@example.org"},
      {"messageId", "CAF1.x@Mail.Example.org"},
      {"references", "parent@example.org"},
      {"subject", "R\xC3\xA9union du lundi"},
      {"text", "Bonjour \xC3\xA0 tous,\n\n  Ordre du jour ci-dessous."},
      {"to", "Bob Stone <bob@example.com>, carol@example.com"},
      {"truncated", false},
      {"uid", 7},
  };
  // Compares the complete object, so a missing or an additional member fails too.
  EXPECT_EQ(read(fixture("alternative.eml")), expected);
}

TEST(ReadMessage, HtmlOnlyUsesTheParsersConversion) {
  json r = read(fixture("html_only.eml"));
  // Head and comment dropped, style content kept, references decoded, runs of
  // spaces joined: the parser's rules, not html_to_text's.
  EXPECT_EQ(r["text"], "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9\nLine\ntwo & more end.x{}");
  EXPECT_EQ(r["date"], "2025-06-03T09:05:00-04:30");
  // A header with no value reads as null and not as an empty string.
  EXPECT_EQ(r["cc"], nullptr);
  EXPECT_EQ(r["messageId"], nullptr);
}

TEST(ReadMessage, TextOnlyCleaningAndNullMembers) {
  json r = read(fixture("text_only.eml"));
  EXPECT_EQ(r["text"], "first\n\n  second");
  EXPECT_EQ(r["subject"], nullptr);  // blanks only
  EXPECT_EQ(r["to"], nullptr);       // an empty group
  EXPECT_EQ(r["date"], "2025-06-03T09:05:00Z");
}

TEST(ReadMessage, NestedPartsAttachmentsAndCharsets) {
  json r = read(fixture("nested_attachments.eml"));
  // Attachments are numbered from 0 in list order. The attached message is a single entry with its
  // own type, a null filename and a size, and its text does not join the body.
  EXPECT_EQ(r["text"], "Report attached.");
  EXPECT_EQ(r["from"], "J\xC3\xB6rg M\xC3\xBCller <jorg@example.de>, second@example.de");
  EXPECT_EQ(r["to"], "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <ivan@example.ru>");
  EXPECT_EQ(r["cc"], "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E <taro@example.jp>");
  EXPECT_EQ(r["subject"], "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E report");
  EXPECT_EQ(r["date"], "2025-06-02T23:30:00-07:00");
  json expected = json::array({
      {{"contentType", "application/pdf"}, {"filename", "\xE2\x82\xAC rates.pdf"}, {"index", 0}, {"size", 9}},
      {{"contentType", "image/png"}, {"filename", "photo.png"}, {"index", 1}, {"size", 8}},
      {{"contentType", "application/octet-stream"}, {"filename", "long name part two.bin"}, {"index", 2}, {"size", 9}},
      {{"contentType", "message/rfc822"}, {"filename", nullptr}, {"index", 3}, {"size", 51}},
  });
  EXPECT_EQ(r["attachments"], expected);
}

TEST(ReadMessage, InlineCidImageEmbeddedBeforeConversion) {
  json r = read(fixture("inline_cid.eml"));
  // The text alternative is blank, so the HTML is converted; the img tag
  // disappears, the reference in visible text becomes the data URI.
  EXPECT_EQ(r["text"], "Hello\n\nSee data:image/png;base64,iVBORw0KGgo= here");
  // The image stays in the attachment list although it was embedded in the text.
  ASSERT_EQ(r["attachments"].size(), 1u);
  EXPECT_EQ(r["attachments"][0]["contentType"], "image/png");
  // The 12 base64 characters of the data URI end in one "=", so they stand for 9 - 1 = 8 bytes.
  EXPECT_EQ(r["attachments"][0]["size"], 8);
}

// The keys are replaced as if part after part: where one id begins another
// ("a1", "a10") the earlier part wins, a repeated id serves its first part, a
// key of no part stays, and the data URI has the part's type and subtype only.
TEST(ReadMessage, InlineCidKeysInPartOrder) {
  auto message = MimeMessage::parse(
      "Content-Type: multipart/related; boundary=b\n\n"
      "--b\nContent-Type: text/html\n\nx\n"
      "--b\nContent-Type: Image/PNG (logo) cid:a10\nContent-ID: <a1>\n\none\n"
      "--b\nContent-Type: image/gif; name=\"g.gif\"\nContent-ID: a10\n\nten\n"
      "--b\nContent-Type: text/plain\nContent-ID: <<b>>\n\nbee\n"
      "--b\nContent-Type: image/jpeg\nContent-ID: b\n\nnot me\n"
      "--b\nContent-ID: c\n\nsee\n--b--\n");
  ASSERT_TRUE(message);
  // Traced: "one" encodes to b25l. The key a10 begins with a1, so the earlier part replaces
  // "cid:a1" and the "0" stays behind, giving b25l0; in the same way bb gives YmVl followed by
  // "b". The part without a type is served as application/octet-stream, and d, which no part has,
  // stays as written.
  EXPECT_EQ(embed_cid_images("[cid:a1][cid:a10][cid:b][cid:c][cid:d][cid:][cid:bb]", *message),
            "[data:image/png;base64,b25l][data:image/png;base64,b25l0][data:text/plain;base64,YmVl]"
            "[data:application/octet-stream;base64,c2Vl][cid:d][cid:][data:text/plain;base64,YmVlb]");
}

TEST(ReadMessage, WrongAndMissingCharsetsGiveValidUtf8) {
  json r = read(fixture("wrong_charset.eml"));
  // \xEF\xBF\xBD is U+FFFD, the replacement character, here standing once for each byte that could
  // not be decoded.
  EXPECT_EQ(r["text"], "Caf\xEF\xBF\xBD na\xEF\xBF\xBDve");
  EXPECT_EQ(r["subject"], "Caf\xC3\xA9 cr\xC3\xA8me");
  EXPECT_EQ(r["from"], "Jos\xC3\xA9 <jose@example.es>");
  // Sizes count the UTF-8 form: three e-acute from iso-8859-1, and "abc"
  // plus one replacement from an unknown charset.
  EXPECT_EQ(r["attachments"][0]["size"], 6);
  EXPECT_EQ(r["attachments"][1]["size"], 6);

  // Without a declared charset the body is read as UTF-8: \xEF followed by "v" is no valid
  // sequence and is replaced, while the valid \xC3\xA9 pairs stay.
  std::string undeclared = "Subject: x\nContent-Type: text/plain\n\nna\xEFve \xC3\xA9t\xC3\xA9\n";
  EXPECT_EQ(read(undeclared)["text"], "na\xEF\xBF\xBDve \xC3\xA9t\xC3\xA9");
  // The six KOI8-R bytes become six Cyrillic letters of two bytes each.
  std::string koi8 = "Subject: x\nContent-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4\n";
  EXPECT_EQ(read(koi8)["text"], "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
}

TEST(ReadMessage, BlankTextAlternativeFallsBackToHtmlToText) {
  std::string raw =
      "Content-Type: multipart/alternative; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\n \n\t\n"
      "--b\nContent-Type: text/html\n\n<div>Hello</div><td>a</td><td>b</td><style>x</style>\n"
      "--b--\n";
  // These are the rules of html_to_text: the end of the div breaks the line, table cells are
  // joined and the style content is dropped, whereas the parser's own conversion keeps it.
  EXPECT_EQ(read(raw)["text"], "Hello\nab");
}

TEST(ReadMessage, TextBodyCleaning) {
  // Outer blanks go and a run of empty lines shrinks to one, but the indent of a later line is
  // kept.
  EXPECT_EQ(clean_text_body("word\n\n\n  second  \n"), "word\n\n  second");
  EXPECT_EQ(clean_text_body("a\r\n\r\n\r\nb\r\n"), "a\n\nb");
  // The first line does lose its indent, as part of the trimming at the start; the tab inside the
  // text stays.
  EXPECT_EQ(clean_text_body("\n\n  x\ty \t\n"), "x\ty");
  // Lines holding only a no-break space or an em space count as empty.
  EXPECT_EQ(clean_text_body("one\n\xC2\xA0\n\xE2\x80\x83\ntwo"), "one\n\ntwo");
}

TEST(ReadMessage, MaxCharsCountsCharacters) {
  // One e-acute, the 23 letters b to x and a euro sign make 25 characters in 28 bytes, so a limit
  // that counted bytes would cut too early.
  std::string body = "\xC3\xA9" "bcdefghijklmnopqrstuvwx\xE2\x82\xAC";  // 25 characters
  ASSERT_EQ(char_count(body), 25u);
  std::string raw = "Subject: x\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
  struct Case {
    uint64_t max;
    std::string text;
    bool truncated;
  } cases[] = {
      {10, "\xC3\xA9" "bcdefghij", true},
      {25, body, false},
      {26, body, false},
      {24, body.substr(0, body.size() - 3), true},
      {0, "", true},
  };
  // A limit equal to the length does not truncate. With 24 only the euro sign goes, which is three
  // bytes, and with 0 the text is empty but still marked as truncated.
  for (const auto& c : cases) {
    json r = read(raw, c.max);
    EXPECT_EQ(r["text"], c.text) << c.max;
    EXPECT_EQ(r["truncated"], c.truncated) << c.max;
  }
  json empty = read("Subject: x\n\n", 0);
  // An empty body loses nothing to a limit of 0, so it is not marked as truncated.
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["truncated"], false);
}

TEST(ReadMessage, DatesInTheHeadersOwnZone) {
  struct Case {
    const char* header;
    // A json value, so that a date that cannot be read can be expected as null.
    json text;
  } cases[] = {
      {"Tue, 3 Jun 2025 09:05:00 +0200", "2025-06-03T09:05:00+02:00"},
      {"Tue, 3 Jun 2025 09:05:00 +0000", "2025-06-03T09:05:00Z"},
      {"Tue, 3 Jun 2025 09:05:00 -0000", "2025-06-03T09:05:00Z"},
      {"Tue, 3 Jun 2025 09:05:00 -0430", "2025-06-03T09:05:00-04:30"},
      {"3 Jun 2025 09:05:00 +0545", "2025-06-03T09:05:00+05:45"},
      {"this is no date", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // The time keeps the offset of its header and is not converted to UTC; an offset of zero is
    // written as Z, whether it came as +0000 or -0000.
    json r = read(std::string("Subject: x\nDate: ") + c.header + "\n\nbody\n");
    EXPECT_EQ(r["date"], c.text) << c.header;
  }
  EXPECT_EQ(read("Subject: x\n\nbody\n")["date"], nullptr);
}

TEST(ReadMessage, AddressLists) {
  auto list = [](const char* header) {
    auto m = MimeMessage::parse(std::string("To: ") + header + "\n\n");
    return format_address_list(m->addresses("To"));
  };
  EXPECT_EQ(list("  Anna Berg   <anna@x.org>"), "Anna Berg <anna@x.org>");
  EXPECT_EQ(list("Bob <bob@x.org>, carol@x.org"), "Bob <bob@x.org>, carol@x.org");
  EXPECT_EQ(list("Empty:;"), std::nullopt);
  // Groups are flattened: their members are listed in order, without the group names.
  EXPECT_EQ(list("A: a@x.org;, B: b@x.org, \"C c\" <c@x.org>;"), "a@x.org, b@x.org, C c <c@x.org>");
  EXPECT_EQ(format_address_list(std::nullopt), std::nullopt);
  // With no address, or an empty one, the name stands alone.
  EXPECT_EQ(format_address_entry({"  Name ", std::nullopt}), "Name");
  EXPECT_EQ(format_address_entry({"Name", ""}), "Name");
  EXPECT_EQ(format_address_entry({" ", " "}), std::nullopt);
  AddressList odd;
  // An entry with neither name nor address is left out and leaves no stray comma.
  odd.entries.emplace_back(MailAddress{std::nullopt, std::nullopt});
  odd.entries.emplace_back(MailAddress{std::nullopt, "x@y.z"});
  EXPECT_EQ(format_address_list(odd), "x@y.z");
}

TEST(ReadMessage, IdsAndLastOccurrence) {
  json r = read(
      "Message-ID: <first@x>\nmessage-id: <Second@X>\n"
      "References: <a@x> <b@x>\n\t<c@x>\nIn-Reply-To: bare@x\nSubject: one\nSUBJECT: two\n\nb\n");
  // Header names match in any case and the last occurrence wins, while the id itself keeps its
  // case and loses its angle brackets.
  EXPECT_EQ(r["messageId"], "Second@X");
  // Of several references only the last is kept, here the one on the folded line.
  EXPECT_EQ(r["references"], "c@x");
  EXPECT_EQ(r["inReplyTo"], "bare@x");
  EXPECT_EQ(r["subject"], "two");
}

TEST(ReadMessage, AttachmentTypesAndNames) {
  std::string raw =
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\nhi\n"
      "--b\nContent-Type: image/png; name=photo.png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
      "--b\nContent-Disposition: attachment\n\nno type\n"
      "--b\nContent-Type: Image\nContent-Disposition: attachment; filename=\"=?utf-8?q?caf=C3=A9?=.gif\"\n\nGIF\n"
      "--b\nContent-Type: image/gif; name=fromtype.gif\nContent-Disposition: attachment; filename=fromdisp.gif\n\nGIF\n"
      "--b\nContent-Type: application/x-thing\nContent-Disposition: attachment; filename*=iso-8859-1''na%EFve.txt\n\nx\n"
      "--b--\n";
  json a = read(raw)["attachments"];
  // Six parts but five attachments, as the first text part is the body.
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0]["contentType"], "image/png");
  EXPECT_EQ(a[0]["filename"], "photo.png");
  EXPECT_EQ(a[1]["contentType"], "application/octet-stream");
  EXPECT_EQ(a[1]["filename"], nullptr);
  // "no type" is 7 bytes: the line break before a boundary belongs to the boundary and not to the
  // content.
  EXPECT_EQ(a[1]["size"], 7);
  EXPECT_EQ(a[2]["contentType"], "image");
  EXPECT_EQ(a[2]["filename"], "caf\xC3\xA9.gif");
  // The filename of the disposition wins over the name of the type.
  EXPECT_EQ(a[3]["filename"], "fromdisp.gif");
  // The %EF is decoded by the charset named in the parameter, iso-8859-1, and becomes the two
  // bytes \xC3\xAF.
  EXPECT_EQ(a[4]["filename"], "na\xC3\xAFve.txt");
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]["index"], i);
}

TEST(ReadMessage, AttachedMessageCountsItsRawBytes) {
  // Mail over IMAP arrives with CRLF line ends; the attached message's size
  // is that of its bytes as they came, whichever line end they use.
  for (std::string nl : {"\r\n", "\n"}) {
    // Has five line ends, so the CRLF form is five bytes longer than the LF form, and a size taken
    // after converting line ends would fail one of the two rounds.
    std::string inner = "From: inner@example.com" + nl + "Subject: a" + nl + " folded" + nl + nl +
                        "Inner body." + nl + "line two";
    std::string raw = "Content-Type: multipart/mixed; boundary=b" + nl + nl + "--b" + nl +
                      "Content-Type: text/plain" + nl + nl + "hi" + nl + "--b" + nl +
                      "Content-Type: message/rfc822" + nl + nl + inner + nl + "--b--" + nl;
    json a = read(raw)["attachments"];
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["contentType"], "message/rfc822");
    EXPECT_EQ(a[0]["size"], inner.size()) << nl.size();
  }
}

TEST(ReadMessage, Base64SizeIsWhatTheDecoderWrites) {
  // The size is counted from the encoded text; it must equal the decoded content
  // for padding, a missing or early "=", junk between the characters and a
  // partial last quartet.
  std::string every_byte;  // long enough for the counting 16 bytes at a time
  // Leaves out NUL and the two excluded characters, which gives 253 different bytes, the base64
  // alphabet scattered among junk.
  for (int c = 1; c < 256; ++c)
    if (c != '=' && c != '-') every_byte += static_cast<char>(c);
  const std::string cases[] = {
      every_byte, every_byte + every_byte + "AB=",
      "", "QQ==", "QUI=", "QUJD", "QUJDRA", "QUJDREU", "QQ", "Q", "QQ=", "QQ==QUJD", "=QUJD",
      "QU\r\nJD\r\nRE\r\nU=\r\n", "Q U*J#D\t.-_!", "QUJD\r\n-- \r\nsig\r\n", "QUJD==RA==",
      std::string(3000, 'A') + "=\r\n" + std::string(10, 'B'),
  };
  for (const auto& encoded : cases) {
    std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                      "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                      encoded + "\r\n--b--\r\n";
    // raw must stay unchanged while message is in use, as its parts are read from there.
    auto message = MimeMessage::parse_in_place(raw);
    auto copied = MimeMessage::parse(raw);  // its parts read from GMime's own copy
    ASSERT_TRUE(message && copied);
    auto parts = message->attachments();
    // Exactly one attachment shows that no case ends its part early, not even the one with a "-- "
    // line.
    ASSERT_EQ(parts.size(), 1u) << encoded;
    // The decoder's output is the reference; the counted size must match it for both ways of
    // parsing and for the JSON member.
    EXPECT_EQ(parts[0].decoded_size(), parts[0].decoded_content().size()) << encoded;
    EXPECT_EQ(copied->attachments()[0].decoded_size(), parts[0].decoded_content().size()) << encoded;
    EXPECT_EQ(read(raw)["attachments"][0]["size"], parts[0].decoded_content().size()) << encoded;
  }
}

TEST(ReadMessage, ParseErrorWhenTheParserGivesNoMessage) {
  auto r = read_message_json("", "me@example.com", "INBOX", 7, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BridgeError::Kind::Parse);
  // text puts the kind in front of the message, hence the leading "parse: ".
  EXPECT_EQ(r.error().text(), "parse: MIME parser returned no message");
}

TEST(ReadMessage, BodyListsOfTheParser) {
  // An inline text part outside an alternative belongs to both lists; a
  // related part after the first is an attachment.
  auto mixed = MimeMessage::parse(
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\nfirst <line>\nsecond\n"
      "--b\nContent-Type: text/html\n\n<p>later</p>\n--b--\n");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->text_bodies().size(), 2u);
  EXPECT_EQ(mixed->html_bodies().size(), 2u);
  // Only the first body is used, and as it is plain text it is turned into HTML: "<" is escaped,
  // ">" is left alone and the line break becomes <br/>.
  EXPECT_EQ(mixed->body_html(), "<html><body>first &lt;line><br/>second</body></html>");

  auto html_alt = MimeMessage::parse(
      "Content-Type: multipart/alternative; boundary=b\n\n"
      "--b\nContent-Type: text/html\n\n<head><title>t</title></head><p>A &amp; &#x42;</p><script>s()</script>\n"
      "--b--\n");
  ASSERT_TRUE(html_alt);
  // The head is dropped with its title, &#x42; is decoded to "B", the end of the paragraph breaks
  // the line, and the script content is kept as text.
  EXPECT_EQ(html_alt->body_text(), "A & B\ns()");
}

}  // namespace
}  // namespace bridge
