#include <gtest/gtest.h>

#include "core/siphash.h"

namespace bridge {
namespace {

TEST(SipHash13, LongerThanOneBlock) {
  // The value CPython's siphash13 gives with zero keys.
  EXPECT_EQ(siphash13("0123456789abcdefXYZ"), 0x283e7687cd67183bULL);
}

}  // namespace
}  // namespace bridge
