// A strict reader for one JSON value, used for the request lines of the MCP
// server. Its error descriptions name what went wrong and where reading
// stopped, "{what} at line {l} column {c}" (1-based line, byte column), so that
// a client sees the same words whatever the line held.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace bridge {

// Deepest nesting of arrays and objects that is accepted.
inline constexpr int kMaxJsonDepth = 127;

// Reads exactly one JSON value; nothing but JSON white space may follow it.
// Numbers keep their kind: a non-negative integer that fits 64 bits is
// number_unsigned, a negative one that fits is number_integer, anything else
// (fraction, exponent, -0, too many digits) is number_float. A repeated member
// name keeps its last value. Never throws. The caller checks UTF-8 first:
// bytes inside strings are taken as they are.
Result<json> read_json(std::string_view text);

}  // namespace bridge
