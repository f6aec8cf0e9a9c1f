/*
 * Both forms leave non-ASCII characters unescaped and replace invalid UTF-8 instead of throwing.
 */
#include "core/json.h"

namespace bridge {

std::string dump_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// An indent of -1 puts everything on one line.
std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace bridge
