#include "mcp/server.h"

namespace bridge {

Status serve_mcp(BridgeContext&) { return fail("mcp: not available yet"); }

}  // namespace bridge
