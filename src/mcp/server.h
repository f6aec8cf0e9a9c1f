// The Model Context Protocol server on standard input and output.
#pragma once

#include "core/context.h"
#include "core/result.h"

namespace bridge {

// Serves JSON-RPC lines until end of input.
Status serve_mcp(BridgeContext& ctx);

}  // namespace bridge
