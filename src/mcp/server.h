// The Model Context Protocol server on standard input and output: JSON-RPC 2.0,
// one message per line, one request at a time.
#pragma once

#include <optional>
#include <string_view>

#include "app/bridge_context.h"
#include "core/json.h"
#include "core/result.h"

namespace bridge {

// The text `initialize` answers with: one line of 1000 bytes.
std::string_view mcp_instructions();

// The reply to one input line, or nullopt for a blank line, a notification,
// a batch or a scalar. A line that is not JSON gets a -32700 reply with id null,
// a request whose handling threw a -32603 reply "internal error: {what}" (as a
// tool call's error is shown, when a tool call threw).
std::optional<json> reply_to_line(BridgeContext& ctx, std::string_view line);

// Writes the reply as compact JSON and a line feed to standard output in one
// unbuffered write; fails with "stdout: {}".
Status write_message(const json& reply);

// Writes the start line to standard error, then answers lines until the end
// of standard input (success). A read failure or invalid UTF-8 fails with
// "stdin: {}", a failed write with write_message's error.
Status serve_mcp(BridgeContext& ctx);

}  // namespace bridge
