// The process's side of the platform: its arguments. (Its standard streams are
// read and written through core/platform.h, past the C runtime.)
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace bridge {

// The arguments after the program name, as UTF-8. On Windows they are split from
// the process command line by the C runtime's rules; one that is not valid Unicode
// (an unpaired surrogate) is an error.
Result<std::vector<std::string>> process_arguments(int argc, char** argv);

}  // namespace bridge
