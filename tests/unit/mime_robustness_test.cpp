/*
 * Feeds broken, deeply nested and random bytes to the mail reading functions and checks that they
 * end in valid UTF-8 or a Parse error. Each test only builds inputs; feed holds all the checks on
 * the output. A crash or an escaping exception fails the run as well, so inputs need no expected
 * result of their own.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/os_error.h"
#include "core/text.h"
#include "mailbox/message_text.h"
#include "mailbox/summary.h"
#include "mailbox/unread_tally.h"

namespace bridge {
namespace {

// Every entry point over untrusted bytes: a result or the Parse error, and
// whatever comes out is valid UTF-8.
void feed(const std::string& bytes) {
  // The limit of 500 characters makes longer texts go through truncation, where a cut inside a
  // multibyte character would show up as invalid UTF-8.
  auto r = read_message_json(bytes, "me@x", "INBOX", 1, 500);
  if (r) {
    std::string out = dump_compact(*r);
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_TRUE(is_valid_utf8((*r)["text"].get<std::string>()));
  } else {
    EXPECT_EQ(r.error().kind, BridgeError::Kind::Parse);
  }
  SummaryFetch f;
  // The same bytes now serve as a bare header block, and after that as a recipient list, whether
  // or not they parsed as a message.
  f.header = bytes;
  EXPECT_TRUE(is_valid_utf8(dump_compact(summary_json(summary_from_fetch(f)))));
  for (const auto& a : recipient_list(bytes)) EXPECT_TRUE(is_valid_utf8(a));
}

TEST(MimeRobustness, MalformedMessages) {
  // Holds NUL bytes, so the string made from it below needs an explicit length: without one it
  // would end after "From: a". The length is sizeof less one, which drops the terminator but keeps
  // the two NULs written at the end.
  static constexpr char kNuls[] = "From: a\0b@x.org\nSubject: nul\0inside\n\n\0\0";
  const std::string cases[] = {
      "",
      "\n",
      "\r\n\r\n",
      "Subject",
      "Subject:",
      "Subject: =?utf-8?q?unterminated",
      "Subject: =?bogus-charset?b?////?=\nFrom: <<<@>>>, \"unclosed\n\n",
      "Content-Type: multipart/mixed; boundary=never\n\nno boundary at all\n",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\ncut",
      "Content-Type: multipart/mixed\n\n--\n--\n",
      "Content-Type: multipart/alternative; boundary=\"\"\n\n----\n",
      "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/mixed; boundary=a\n\n--a\n--a--\n",
      "Content-Type: message/rfc822\n\n",
      "Content-Type: message/rfc822\n\n\xff\xfe garbage",
      "Content-Type: text/plain; charset=utf-16\n\n\xff",
      "Content-Type: text/plain; charset=iso-2022-jp\n\n\x1b$B\x46",
      "Content-Transfer-Encoding: base64\nContent-Type: text/html\n\n!!!!====",
      "Content-Transfer-Encoding: quoted-printable\n\n=\n=Z=\xff",
      "Content-Type: text/html\n\n<head><p>unclosed head &#xFFFFFFFF; &#0; &#xD800; &",
      "Date: Tue, 99 Foo 99999 99:99:99 +9999\nTo: a@, @b, <>, \"\" <>\n\n",
      std::string(kNuls, sizeof kNuls - 1),
      "Content-Disposition: attachment; filename*0*=bad''%ZZ; filename*1=x\n\n",
      std::string(200, '\n') + "Subject: late\n",
      "Subject: x\n" + std::string(100000, ' ') + "\n\n",
  };
  for (const auto& c : cases) feed(c);
}

TEST(MimeRobustness, DeepNesting) {
  std::string raw;
  // Each multipart is the first part of the one before it and none is closed, so code that
  // recurses once per level gets 2000 levels deep.
  for (int i = 0; i < 2000; ++i) raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  raw += "Content-Type: text/plain\n\ndeep\n";
  feed(raw);
}

TEST(MimeRobustness, RandomBytesAndMutatedCorpus) {
  // A fixed seed repeats the same generator sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(20250603);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 2999, the empty input included.
    std::string s(static_cast<size_t>(rng() % 3000), '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    feed(s);
  }
  const char* corpus[] = {"alternative.eml", "html_only.eml", "text_only.eml",
                          "wrong_charset.eml", "inline_cid.eml", "nested_attachments.eml"};
  for (const char* name : corpus) {
    auto bytes = read_file_bytes(std::string(BRIDGE_SOURCE_DIR) + "/tests/fixtures/mail/" + name);
    ASSERT_TRUE(bytes.ok()) << name;
    for (int i = 0; i < 150; ++i) {
      std::string s = *bytes;
      // The 150 rounds give each of the three kinds of damage 50 times, each time on a fresh copy
      // of the file.
      switch (i % 3) {
        case 0:  // truncate anywhere
          // The + 1 lets the cut fall anywhere from 0, which empties the message, to its full
          // size, which leaves it whole.
          s.resize(rng() % (s.size() + 1));
          break;
        case 1:  // flip a handful of bytes
          // The remainder needs a size above zero, so a corpus file must not be empty.
          for (int k = 0; k < 8; ++k) s[rng() % s.size()] = static_cast<char>(byte(rng));
          break;
        default:  // splice in garbage
          // Inserts 0 to 63 copies of one random byte.
          s.insert(rng() % s.size(), std::string(static_cast<size_t>(rng() % 64), static_cast<char>(byte(rng))));
      }
      feed(s);
    }
  }
}

}  // namespace
}  // namespace bridge
