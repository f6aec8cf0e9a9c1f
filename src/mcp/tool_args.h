// Lenient readers of a tool call's `arguments`. Each takes the arguments value
// and one member name; a member of a type the reader cannot use counts as not
// given, and so does every member when the arguments are not an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace bridge {

// A string member, trimmed of White_Space; empty or all-blank is absent.
std::optional<std::string> arg_str(const json& args, std::string_view name);
// As arg_str; absent fails with "{name} is required".
Result<std::string> arg_required_str(const json& args, std::string_view name);
// A string member exactly as sent; the empty text is a value (it clears a field).
std::optional<std::string> arg_raw_str(const json& args, std::string_view name);
// A whole number 0..4294967295 given as a JSON integer or as decimal text
// (trimmed, optional "+"); anything else, fractions such as 20.0 included, is absent.
std::optional<uint32_t> arg_number(const json& args, std::string_view name);
// A JSON boolean, or text true/yes/1 or false/no/0 in any case around blanks.
std::optional<bool> arg_bool(const json& args, std::string_view name);
// An array's non-blank strings, or a comma-separated text's non-blank pieces,
// each trimmed; anything else is the empty list.
std::vector<std::string> arg_list(const json& args, std::string_view name);
// The `uids` member: one number, a comma-separated text or an array of numbers
// and texts. Zeros, repeats and the empty list pass through to the action.
Result<std::vector<uint32_t>> arg_uids(const json& args);

// One uid from text: trimmed, optional "+", decimal digits, at most 4294967295.
std::optional<uint32_t> parse_uid_text(std::string_view text);
// The next uid of a comma-separated text from byte offset `pos`, which moves
// past it; empty pieces are skipped, nullopt at the end, an error for a bad piece.
Result<std::optional<uint32_t>> next_uid_in_text(std::string_view text, size_t& pos);
// The next uid of a JSON array from element `index`, which moves past it;
// nullopt at the end, an error for an element that is not a uid.
Result<std::optional<uint32_t>> next_uid_in_list(const json& list, size_t& index);

// The folder, or "INBOX" when none was given.
std::string default_folder(const std::optional<std::string>& folder);
// Same length and equal with ASCII letters compared without case; false without a path.
bool folder_equals_ignore_case(const std::optional<std::string>& path, std::string_view name);

}  // namespace bridge
