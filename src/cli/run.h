// One process run: parse, answer --version/--help, find the data folder,
// open the database, then serve MCP or run one command. A command's error
// comes back as it may be shown: without the secrets the command read, control
// characters escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_context.h"
#include "cli/command_line.h"
#include "core/result.h"

namespace bridge {

Status run(const std::vector<std::string>& args);

// One command (not mcp) as one request: its result printed on standard output, or
// its error, also what it threw ("internal error: {what}"), as it may be shown. A
// result that could not be written in full fails with "stdout: {reason}", as
// --version and --help do.
Status run_one_command(const CommandLine& cl, BridgeContext& ctx);

// What standard error receives for a run's error: "parvel-bridge: {text}" and a
// line feed. The text leaves as valid UTF-8 with every control character but its
// own line feeds escaped, whichever path brought outside text into it.
std::string error_output(std::string_view error_text);

}  // namespace bridge
