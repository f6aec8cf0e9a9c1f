// Base64 in the standard alphabet of RFC 4648, with "=" padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

std::string base64_encode(std::string_view bytes);

}  // namespace bridge
