// One process run: parse, answer --version/--help, find the data folder,
// open the database, then serve MCP or run one command. A command's error
// comes back as it may be shown: without the secrets the command read, control
// characters escaped.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace bridge {

Status run(const std::vector<std::string>& args);

}  // namespace bridge
