/*
 * Fixes what each validator accepts, the cleaned value it returns and the exact error text.
 * Display name and signature have three outcomes: an error, a value, or success without a value
 * when only blanks were given.
 */
#include <gtest/gtest.h>

#include <vector>

#include "store/validators.h"

namespace bridge {
namespace {

// Expected: a value, absent (nullopt), or an error text marked with "!".
TEST(Validators, DisplayName) {
  std::string e120, e121;
  for (int i = 0; i < 120; ++i) e120 += "\u00e9";
  e121 = e120 + "\u00e9";
  struct Case {
    std::string in;
    std::optional<std::string> out;
    std::string error;
  };
  // The row with 121 characters and a control character breaks both rules and reports the
  // single-line one, so that check must stay ahead of the length check.
  const Case cases[] = {
      {"  Ada Lovelace \t", "Ada Lovelace", ""},
      {" \u3000 ", std::nullopt, ""},
      {"Ada\tLovelace", std::nullopt, "displayName must be a single line of text"},
      {"Ada\nLovelace", std::nullopt, "displayName must be a single line of text"},
      {"x\u0085y", std::nullopt, "displayName must be a single line of text"},
      {e120, e120, ""},
      {e121, std::nullopt, "displayName is too long (120 characters at most)"},
      {e121 + "\x01", std::nullopt, "displayName must be a single line of text"},
  };
  for (const auto& c : cases) {
    auto r = validate_display_name(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(Validators, Color) {
  EXPECT_EQ(*validate_color(" #5b8def "), "#5B8DEF");
  // The message quotes the input untrimmed, as " #12345 " shows. Full-width letters do not count
  // as hex digits.
  for (const char* bad : {"5B8DEF", "#5B8DEF0", "#5B8DEG", " #12345 ", "#ＡＢＣＤＥＦ"})
    EXPECT_EQ(validate_color(bad).error(), std::string("color must look like #5B8DEF, got ") + bad);
}

TEST(Validators, Address) {
  // "@example.com" has 12 characters, so this address comes to 255, one over the limit; the 254
  // below still pass.
  std::string long_local(255 - 12, 'a');
  for (const char* good : {"a@b.c", " Jörg@Exämple.com ", "a.b+c@x.y.z"})
    EXPECT_TRUE(validate_address(good).ok()) << good;
  EXPECT_EQ(*validate_address(" Jörg@Exämple.com "), "Jörg@Exämple.com");
  for (const std::string& bad : std::vector<std::string>{"", "ab", "@b.c", "a@bc", "a@.bc", "a@bc.", "a@b@c.d", "a b@c.d",
                          "a,b@c.d", "a:b@c.d", "a\u00a0b@c.d", "a(b@c.d", long_local + "@example.com"})
    EXPECT_EQ(validate_address(bad).error(), bad + " is not an e-mail address");
  EXPECT_TRUE(validate_address(std::string(254 - 12, 'a') + "@example.com").ok());
}

TEST(Validators, HtmlEscapeAndSignature) {
  EXPECT_EQ(html_escape("a&amp;<b>\"'"), "a&amp;amp;&lt;b&gt;&quot;&#39;");
  EXPECT_EQ(html_escape(""), "");
  // One star opens the result, the other the optional inside it. Here "<" before a space leaves
  // the text plain, so it is escaped and wrapped; "a<b" further down is taken as HTML and kept
  // unchanged.
  EXPECT_EQ(**normalize_signature("  Ada\r\nEngineer < 3 "), "<p>Ada<br>Engineer &lt; 3</p>");
  EXPECT_EQ(**normalize_signature(" see <b>me</b> "), "see <b>me</b>");
  EXPECT_EQ(**normalize_signature("1 <2 and a<b"), "1 <2 and a<b");
  EXPECT_FALSE(normalize_signature(" \n ")->has_value());
  EXPECT_TRUE(normalize_signature(std::string(32768, 'x')).ok());
  EXPECT_EQ(normalize_signature(std::string(32769, 'x')).error(),
            "signatureHtml is too large (32769 bytes; 32768 at most).              Link images "
            "instead of embedding them.");
}

}  // namespace
}  // namespace bridge
