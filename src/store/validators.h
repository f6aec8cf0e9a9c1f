// Checks of the values the account tools store: each returns the value to
// store (absent for a blank one) or the one error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/html_escape.h"
#include "core/result.h"

namespace bridge {

Result<std::optional<std::string>> validate_display_name(std::string_view text);
// "#RRGGBB", returned upper-cased.
Result<std::string> validate_color(std::string_view text);
Result<std::string> validate_address(std::string_view text);
bool has_forbidden_address_char(std::string_view text);
// HTML kept as it is; plain text escaped, line breaks as <br>, wrapped in <p>.
Result<std::optional<std::string>> normalize_signature(std::string_view text);

}  // namespace bridge
