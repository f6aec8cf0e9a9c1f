// The catalogue of tools the MCP server announces in reply to tools/list.
// It is declarative only: calls are decoded by their own lenient rules.
#pragma once

#include "core/json.h"

namespace bridge {

// The sixteen tool entries ({description, inputSchema, name}), in their fixed order.
json tools_list();

}  // namespace bridge
