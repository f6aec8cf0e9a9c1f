/*
 * Builds mail with build_outgoing_message and checks it twice: as raw bytes, for line ends and
 * header lines, and after reading it back with GMime, for structure and decoded content. The
 * envelope is checked apart from the message, since Bcc recipients belong in the first and must
 * not show in the second. The tests start from the valid message of basic and change what they are
 * about, with a fixed time so that the Date header is known. parse_mailbox, which splits one
 * address into name and address, has its own tables of accepted and refused forms.
 */
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/platform.h"
#include "mime/gmime_base.h"
#include "send/mailbox_parser.h"
#include "send/outgoing_message.h"
#include "test_db.h"
#include "test_platform.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;

// 2009-02-13 23:31:30 UTC.
constexpr std::time_t kNow = 1234567890;

// The smallest message the tests rely on being accepted: one sender, one recipient and a text
// body. Errors depends on this, as an edit there must be the only reason for a failure.
OutgoingMessage basic() {
  OutgoingMessage m;
  m.from = "Ann <ann@x.org>";
  m.to = {"bob@y.org"};
  m.subject = "Hello";
  m.text = "hi\n";
  return m;
}

struct Parsed {
  gmime::GPtr<GMimeMessage> msg;
  GMimeMessage* operator->() const { return msg.get(); }
};

// GMime's memory stream copies the buffer and the objects hold references to each other, so the
// stream and parser may be released on return while the message stays usable.
Parsed parse(const std::string& bytes) {
  gmime::GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  gmime::GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return Parsed{gmime::GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr))};
}

// Adding 2 keeps the CRLF that ends the last header line but not the blank line after it. The
// input must have such a blank line.
std::string header_block(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n\r\n") + 2); }

// Names of the header lines (continuation lines are not headers).
std::vector<std::string> header_names(const std::string& bytes) {
  std::vector<std::string> names;
  std::string block = header_block(bytes);
  for (size_t at = 0; at < block.size();) {
    // Finds a line end on each pass, because header_block leaves a CRLF at the end of the block;
    // the loop stops once at reaches the block's size.
    size_t end = block.find("\r\n", at);
    std::string line = block.substr(at, end - at);
    // "Subject: Hello" yields "Subject", while a line that begins with a blank or tab continues
    // the previous header and is skipped.
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    at = end + 2;
  }
  return names;
}

std::string content_type(GMimeObject* o) {
  // GMime returns a newly allocated string here, which GPtr frees after the copy is made.
  gmime::GPtr<char> s(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o)));
  return s.get();
}

std::string part_text(GMimeObject* o) {
  GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(o));
  gmime::GPtr<GMimeStream> out(g_mime_stream_mem_new());
  // Writing the wrapper out undoes the transfer encoding, so the result is the content and not its
  // base64 or quoted-printable form.
  g_mime_data_wrapper_write_to_stream(w, out.get());
  GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  // Copies by length, since content may hold NUL bytes, and before out releases the array it owns.
  return std::string(reinterpret_cast<char*>(a->data), a->len);
}

// Files named in UTF-8, as the program names them.
class TempDir {
 public:
  std::string file(const std::string& name, const std::string& bytes) {
    fs::path path = dir_.path() / path_from_text(name);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read as soon as the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path_text(path);
  }

 private:
  testing::TempDir dir_;
};

std::string file_name(const std::string& path) { return path_text(path_from_text(path).filename()); }

TEST(BuildOutgoingMessage, Structures) {
  TempDir dir;
  // The length of 7 is given because of the NUL after "%PDF"; together with \x01 and \xff it shows
  // that attachments are carried as bytes and not as text.
  std::string pdf = dir.file("report.pdf", std::string("%PDF\0\x01\xff", 7));
  // Non-ASCII and long, so the name has to be percent-encoded and split into numbered sections in
  // the header.
  std::string txt = dir.file("caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu, avec un nom tr\xc3\xa8s long.txt", "t");
  struct Case {
    bool text, html, attachments;
    // A single body stands alone, two bodies are wrapped in multipart/alternative with the plain
    // text first, and attachments add an outer multipart/mixed.
    std::vector<std::string> shape;  // content types, depth first
  } cases[] = {
      {true, false, false, {"text/plain"}},
      {false, true, false, {"text/html"}},
      {true, true, false, {"multipart/alternative", "text/plain", "text/html"}},
      {true, false, true,
       {"multipart/mixed", "text/plain", "application/octet-stream", "application/octet-stream"}},
      {true, true, true,
       {"multipart/mixed", "multipart/alternative", "text/plain", "text/html",
        "application/octet-stream", "application/octet-stream"}},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic();
    m.text = c.text ? std::optional<std::string>("caf\xc3\xa9\n") : std::nullopt;
    m.html = c.html ? std::optional<std::string>("<p>caf\xc3\xa9</p>") : std::nullopt;
    if (c.attachments) m.attachments = {{"report.pdf", pdf}, {file_name(txt), txt}};
    auto built = build_outgoing_message(m, kNow);
    ASSERT_TRUE(built) << built.error().text();
    auto parsed = parse(built->bytes);
    std::vector<std::string> shape;
    // The pointers are borrowed from parsed and hold only as long as it lives.
    std::vector<GMimeObject*> leaves;  // every part, the outermost first
    g_mime_message_foreach(
        parsed.msg.get(),
        [](GMimeObject*, GMimeObject* part, gpointer data) {
          static_cast<std::vector<GMimeObject*>*>(data)->push_back(part);
        },
        &leaves);
    for (auto* part : leaves) shape.push_back(content_type(part));
    EXPECT_EQ(shape, c.shape);
    for (auto* part : leaves) {
      // Multiparts are containers with no content of their own to check.
      if (!GMIME_IS_PART(part)) continue;
      std::string type = content_type(part);
      if (type.rfind("text/", 0) == 0) {
        EXPECT_STREQ(g_mime_object_get_content_type_parameter(part, "charset"), "utf-8");
        // The text has an e-acute, so some encoding must be applied to keep raw 8-bit bytes out of
        // the message.
        EXPECT_NE(g_mime_part_get_content_encoding(GMIME_PART(part)), GMIME_CONTENT_ENCODING_8BIT);
        EXPECT_EQ(part_text(part), type == "text/plain" ? "caf\xc3\xa9\n" : "<p>caf\xc3\xa9</p>");
      } else {
        EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(part)),
                  GMIME_CONTENT_ENCODING_BASE64);
        EXPECT_STREQ(g_mime_object_get_disposition(part), "attachment");
      }
    }
    if (c.attachments) {
      // Attachments come last and in the order given, so the final two entries are report.pdf and
      // then the text file.
      EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(leaves[leaves.size() - 2])), "report.pdf");
      EXPECT_EQ(part_text(leaves[leaves.size() - 2]), std::string("%PDF\0\x01\xff", 7));
      EXPECT_EQ(g_mime_part_get_filename(GMIME_PART(leaves.back())), file_name(txt));
      // Looks at the raw bytes, because the parsed name would not tell which encoding had been
      // used for it.
      EXPECT_NE(built->bytes.find("filename*0*=UTF-8''caf%C3%A9"), std::string::npos);
    }
  }
}

TEST(BuildOutgoingMessage, HeadersEnvelopeAndLineEnds) {
  OutgoingMessage m = basic();
  m.from = "\"Lee, Ann\" <ann@x.org>";
  m.to = {"Bob B\xc3\xbc" "ttner <bob@y.org>", "carol@y.org"};
  m.cc = {"dave@y.org"};
  m.bcc = {"eve@z.org", "Hidden Name <frank@z.org>"};
  // The literal is split after \x9f because a hex escape takes in all hex digits that follow, and
  // "e" is one.
  m.subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
  m.reply_to = "replies@x.org";
  m.html = "<p>line</p>\n<p>two</p>";
  auto built = build_outgoing_message(m, kNow);
  ASSERT_TRUE(built) << built.error().text();
  const std::string& bytes = built->bytes;

  EXPECT_EQ(built->envelope.sender, "ann@x.org");
  // Bare addresses without names, in the order to, cc, bcc.
  EXPECT_EQ(built->envelope.recipients,
            (std::vector<std::string>{"bob@y.org", "carol@y.org", "dave@y.org", "eve@z.org",
                                      "frank@z.org"}));
  // SMTP lines end in CRLF, and the bodies above were given with bare LF, so this shows they were
  // converted.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
  std::string headers = header_block(bytes);
  for (unsigned char c : headers) ASSERT_LT(c, 0x80) << "non-ASCII header byte";
  auto names = header_names(bytes);
  // Sorted because the order of the headers is not under test. The full list is compared, so a Bcc
  // header, or a header written twice, would fail.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Cc", "Content-Type", "Date", "From", "MIME-Version",
                                             "Reply-To", "Subject", "To"}));
  EXPECT_NE(headers.find("Date: Fri, 13 Feb 2009 23:31:30 +0000\r\n"), std::string::npos);
  EXPECT_NE(headers.find("MIME-Version: 1.0\r\n"), std::string::npos);
  // Searches the whole message, since a hidden recipient must not appear in the body or in any
  // header.
  EXPECT_EQ(bytes.find("eve@z.org"), std::string::npos);
  EXPECT_EQ(bytes.find("Hidden"), std::string::npos);

  auto parsed = parse(bytes);
  EXPECT_STREQ(g_mime_message_get_subject(parsed.msg.get()), m.subject.c_str());
  auto* to = g_mime_message_get_to(parsed.msg.get());
  ASSERT_EQ(internet_address_list_length(to), 2);
  EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 0)),
               "Bob B\xc3\xbc" "ttner");
  auto* from = internet_address_list_get_address(g_mime_message_get_from(parsed.msg.get()), 0);
  EXPECT_STREQ(internet_address_get_name(from), "Lee, Ann");
  // GMime may give no list or an empty one; both mean that there is no Bcc.
  EXPECT_EQ(g_mime_message_get_bcc(parsed.msg.get()) == nullptr ||
                internet_address_list_length(g_mime_message_get_bcc(parsed.msg.get())) == 0,
            true);
}

TEST(BuildOutgoingMessage, LineBreaksInHeaderTextAddNoHeaderLine) {
  // Holds all three kinds of line break: CRLF, a bare LF and a bare CR.
  const std::string evil = "Hi\r\nBcc: victim@evil.org\nX-Injected: 1\rX-Also: 2";
  OutgoingMessage subject = basic();
  subject.subject = evil;
  OutgoingMessage quoted_name = basic();
  quoted_name.from = "\"" + evil + "\" <ann@x.org>";
  OutgoingMessage plain_name = basic();
  plain_name.to = {"Bob\r\nX-Injected 1 <bob@y.org>"};
  // The three messages carry line breaks in the subject, in a quoted display name and in an
  // unquoted one, as each takes its own way into a header.
  for (const auto* m : {&subject, &quoted_name, &plain_name}) {
    auto built = build_outgoing_message(*m, kNow);
    ASSERT_TRUE(built) << built.error().text();
    auto names = header_names(built->bytes);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Date", "From", "MIME-Version",
                                               "Subject", "To"}))
        << built->bytes;
    // The Bcc text inside the subject and the sender's name must not reach the envelope either.
    EXPECT_EQ(built->envelope.recipients, std::vector<std::string>{"bob@y.org"});
  }
}

TEST(BuildOutgoingMessage, Errors) {
  struct Case {
    // A plain function pointer suffices because the lambdas capture nothing. Each is applied to a
    // fresh basic message.
    void (*edit)(OutgoingMessage&);
    BridgeError::Kind kind;
    std::string prefix;
  } cases[] = {
      {[](OutgoingMessage& m) { m.from = "Ann <ann@x.org>, Bob <bob@x.org>"; },
       BridgeError::Kind::Smtp, "parse from: "},
      {[](OutgoingMessage& m) { m.to = {"bob@y.org", "<bob@y.org"}; }, BridgeError::Kind::Smtp,
       "parse to: \"<bob@y.org\" is not a valid mailbox: "},
      {[](OutgoingMessage& m) { m.cc = {"a@b@c"}; }, BridgeError::Kind::Smtp, "parse cc: "},
      {[](OutgoingMessage& m) { m.bcc = {"x@"}; }, BridgeError::Kind::Smtp, "parse bcc: "},
      {[](OutgoingMessage& m) { m.reply_to = "nobody"; }, BridgeError::Kind::Smtp,
       "parse reply-to: "},
      {[](OutgoingMessage& m) { m.text.reset(); }, BridgeError::Kind::Smtp,
       "message must have html or text body"},
      {[](OutgoingMessage& m) { m.attachments = {{"gone.pdf", "/nonexistent/gone.pdf"}}; },
       BridgeError::Kind::Io, testing::missing_folder_error_text()},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = basic();
    c.edit(m);
    auto built = build_outgoing_message(m, kNow);
    ASSERT_FALSE(built) << c.prefix;
    EXPECT_EQ(built.error().kind, c.kind);
    // rfind from position 0 tests for a prefix, so the rest of the message may vary.
    EXPECT_EQ(built.error().message.rfind(c.prefix, 0), 0u) << built.error().message;
  }
}

TEST(ParseMailbox, AcceptedForms) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
    std::string address;
  } cases[] = {
      {"  bob@y.org ", std::nullopt, "bob@y.org"},
      {"Bob Lee <bob@y.org>", "Bob Lee", "bob@y.org"},
      {"<bob@y.org>", std::nullopt, "bob@y.org"},
      {"\"Lee, Bob \\\"B\\\" \\\\\" <bob@y.org>", "Lee, Bob \"B\" \\", "bob@y.org"},
      {"\"\" <bob@y.org>", std::nullopt, "bob@y.org"},
      {"Zo\xc3\xab (Sales). < z.o+tag@sub.y.org >", "Zo\xc3\xab (Sales).", "z.o+tag@sub.y.org"},
      {"\"odd@local\"@y.org", std::nullopt, "\"odd@local\"@y.org"},
      {"root@[192.0.2.1]", std::nullopt, "root@[192.0.2.1]"},
  };
  for (const auto& c : cases) {
    auto r = parse_mailbox(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->name, c.name) << c.text;
    EXPECT_EQ(r->address, c.address) << c.text;
  }
}

TEST(ParseMailbox, Refused) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty"},
      {"bob", "missing at sign"},
      {"@y.org", "empty local part"},
      {"bob@", "empty domain"},
      {"bob@@y.org", "invalid local part"},
      {"bo b@y.org", "invalid local part"},
      {"bob@y..org", "invalid domain"},
      {"Bob <bob@y.org", "unclosed angle bracket"},
      {"Bob <bob@y.org> trailing", "text after the address"},
      {"bob@y.org>", "unbalanced angle bracket"},
      {"Lee, Bob <bob@y.org>", "',' in a display name must be quoted"},
      {"\"Bob <bob@y.org>", "unclosed quoted string"},
      {"\"Bob\" \"x <bob@y.org>", "unclosed quoted string"},
      {"\"a\\\"@y.org", "unclosed quoted string"},
      // Escaped control characters too: they would go into RCPT TO as they are.
      {"\"a\\\r\nRCPT TO:x@evil.org\"@y.org", "invalid local part"},
      {"Bob <\"a\\\x01\"@y.org>", "invalid local part"},
  };
  // The reasons also tell how the text is split. For bob@@y.org the local part is blamed, as it is
  // when the split falls at the last at sign and leaves "bob@" in front; a split at the first one
  // would leave a bad domain instead.
  for (const auto& [text, why] : cases) {
    auto r = parse_mailbox(text);
    ASSERT_FALSE(r) << text;
    // The reason may stand anywhere in the error text.
    EXPECT_NE(r.error().find(why), std::string::npos) << text << ": " << r.error();
  }
}

}  // namespace
}  // namespace bridge
