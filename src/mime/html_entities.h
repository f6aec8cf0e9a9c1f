// Lookup of named HTML character references.
#pragma once

#include <optional>
#include <string_view>

namespace bridge {

// The code point of a named reference ("amp" for "&amp;"), case-sensitive; none when unknown.
std::optional<char32_t> html_entity(std::string_view name);

}  // namespace bridge
