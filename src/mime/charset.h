// Conversion of text content to UTF-8 from a declared character set.
#pragma once

#include <string>
#include <string_view>

namespace bridge {

// The bytes as UTF-8. An absent, unknown, UTF-8 or US-ASCII charset takes the
// bytes as UTF-8; any other is converted through iconv. Either way every
// invalid or incomplete sequence becomes U+FFFD, so the result is always
// valid UTF-8.
std::string text_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace bridge
