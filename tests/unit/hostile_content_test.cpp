// Messages built to cost time or memory out of all proportion to their size:
// each runs under caps that the old code blew through by far (seconds to
// minutes, gigabytes) and that honest work stays well inside.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "bounded_run.h"
#include "mailbox/message_text.h"

namespace bridge {
namespace {

using testing::run_bounded;

// A blank text alternative and an HTML one with the given parts beside it, so
// that reading embeds the images and converts the HTML itself.
std::string related_message(const std::string& html, const std::string& parts) {
  return "Subject: hostile\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: text/plain\r\n\r\n \r\n"
         "--outer\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
         "--rel\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n" + parts + "--rel--\r\n--outer--\r\n";
}

std::string image_part(const std::string& content_type, const std::string& id, const std::string& base64) {
  return "--rel\r\nContent-Type: " + content_type + "\r\nContent-ID: <" + id +
         ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64 + "\r\n";
}

bool text_is(const std::string& raw, const std::string& expected) {
  auto r = read_message_json(raw, "me@example.com", "INBOX", 1, 1u << 30);
  return r && (*r)["text"] == expected;
}

// Each part's Content-Type names the next part eight times: copying the raw
// header into the data URI made every replacement bring in eight more keys,
// 8^9 copies of the last image from a message of 2 KB.
TEST(HostileContent, ContentTypeCannotCarryMoreKeys) {
  std::string parts;
  for (int k = 1; k <= 9; ++k) {
    std::string next;
    for (int i = 0; i < 8; ++i) next += fmt::format(" cid:n{}", k + 1);
    parts += image_part("image/png" + next, fmt::format("n{}", k), "iVBORw0KGgo=");
  }
  std::string raw = related_message("<p>See cid:n1 here</p>", parts);
  ASSERT_LT(raw.size(), 4096u);
  EXPECT_EQ(run_bounded([&] { return text_is(raw, "See data:image/png;base64,iVBORw0KGgo= here"); }, 512, 20), "");
}

// Every part rescanned and copied the whole HTML: quadratic in the parts,
// about 30 s for these 80000.
TEST(HostileContent, ManyInlinePartsAreEmbeddedInOnePass) {
  std::string parts, html = "<p>", expected;
  for (int k = 0; k < 80000; ++k) {
    std::string id = fmt::format("i{}", 100000 + k);  // none a prefix of another
    parts += image_part("image/gif", id, "R0lG");
    html += "cid:" + id + " ";
    expected += (k ? " " : "") + std::string("data:image/gif;base64,R0lG");
  }
  std::string raw = related_message(html + "</p>", parts);
  EXPECT_EQ(run_bounded([&] { return text_is(raw, expected); }, 1024, 10), "");
}

// One large part named many times may not multiply itself without end; its
// first uses are embedded, the rest stay as written.
TEST(HostileContent, OnePartNamedOverAndOverIsEmbeddedWithinAnAllowance) {
  std::string image(3u << 20, 'A');
  std::string html;
  for (int k = 0; k < 100000; ++k) html += "cid:big ";
  std::string raw = related_message(html, image_part("image/png", "big", image));
  EXPECT_EQ(run_bounded(
                [&] {
                  auto r = read_message_json(raw, "me@example.com", "INBOX", 1, 1u << 30);
                  if (!r) return false;
                  const std::string& text = (*r)["text"].get_ref<const std::string&>();
                  std::string uri = "data:image/png;base64," + image;
                  // The allowance: 16 MiB and four times the URI.
                  size_t embedded = 0;
                  for (size_t at = text.find(uri); at != std::string::npos; at = text.find(uri, at + 1)) ++embedded;
                  return embedded == (16u << 20) / uri.size() + 4 && text.size() < (64u << 20) &&
                         text.ends_with(" cid:big");
                },
                1024, 20),
            "");
}

// The end of a character reference was looked for to the end of the text for
// every "&": 1 MiB of them took 8 s, 2 MiB about 30 s.
TEST(HostileContent, ManyAmpersandsInHtml) {
  std::string raw = "Subject: amps\r\nContent-Type: text/html\r\n\r\n" + std::string(2u << 20, '&') + "\r\n";
  EXPECT_EQ(run_bounded([&] { return text_is(raw, std::string(2u << 20, '&')); }, 512, 5), "");
}

}  // namespace
}  // namespace bridge
