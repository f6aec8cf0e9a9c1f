// SipHash-1-3, the keyed 64-bit hash used for secret fingerprints.
#pragma once

#include <cstdint>
#include <string_view>

namespace bridge {

// SipHash with 1 compression and 3 finalisation rounds over the bytes.
uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace bridge
