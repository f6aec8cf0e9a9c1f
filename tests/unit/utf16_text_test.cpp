#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace bridge {
namespace {

using namespace std::string_literals;

// The wide text of Windows (paths, the environment, a console's text): every
// invalid sequence stands as U+FFFD, so that nothing after it is lost.
TEST(Utf16Text, InvalidUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"Zo\xc3\xab \xc3\x85nn \xe6\x97\xa5\xe6\x9c\xac", u"Zo\u00eb \u00c5nn \u65e5\u672c"},
      {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
      {"a\0b"s, u"a\0b"s},
      {"a\xff" "b", u"a\uFFFDb"},
      {"cut \xe6\x97", u"cut \uFFFD"},
      {"\xe6\x97 next", u"\uFFFD next"},
      // An encoded surrogate and an overlong form are not UTF-8: each byte is replaced.
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},
  };
  for (const auto& [utf8, wide] : cases) EXPECT_EQ(utf16_from_utf8(utf8), wide) << utf8;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(utf8_from_utf16(cases[i].second), cases[i].first);
}

}  // namespace
}  // namespace bridge
