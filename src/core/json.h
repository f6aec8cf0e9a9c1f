// JSON values and their two written forms.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace bridge {

using json = nlohmann::json;

// Two-space indented form; invalid UTF-8 is replaced, never thrown.
std::string dump_pretty(const json& value);
// Compact form: no white space between tokens.
std::string dump_compact(const json& value);

}  // namespace bridge
