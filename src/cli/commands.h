// The command table: each command reads its options in a fixed order and
// calls one action.
#pragma once

#include <string>

#include "app/bridge_context.h"
#include "cli/command_line.h"
#include "core/json.h"
#include "core/result.h"

namespace bridge {

using ActionResult = Result<json>;

// Runs the named command; an unknown name fails with the unknown-command text.
ActionResult run_command(const CommandLine& cl, BridgeContext& ctx);

}  // namespace bridge
