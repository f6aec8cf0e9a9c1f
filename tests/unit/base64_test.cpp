/*
 * Checks base64 encoding against fixed pairs covering each padding length.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/base64.h"

namespace bridge {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  // Bytes ff fe 01 regroup as 63, 63, 56, 1, giving "//4B".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"\xff\xfe\x01", "//4B"}, {"user=a\x01", "dXNlcj1hAQ=="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

}  // namespace
}  // namespace bridge
