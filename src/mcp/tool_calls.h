// The MCP method tools/call: decodes a tool's arguments, runs its action and
// wraps the outcome as a tool result. Every failure the action reports is a tool
// result with isError true, never a JSON-RPC error.
#pragma once

#include "app/bridge_context.h"
#include "core/json.h"
#include "core/result.h"

namespace bridge {

// Runs the tool named by params.name with params.arguments; returns
// {"content":[{"text":...,"type":"text"}],"isError":...}. Fails only when the
// action threw, with "internal error: {what}" as it may be shown: the server
// answers that with a JSON-RPC error.
Result<json> tools_call(BridgeContext& ctx, const json& params);

// The tool-result shape of an action outcome: the value as two-space indented
// JSON with isError false, or the error text unchanged with isError true.
json tool_result(const Result<json>& outcome);

}  // namespace bridge
