// The process's side of the platform: its standard streams and its arguments.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace bridge {

// Puts the standard streams in the mode the program writes them in: on Windows
// binary, so that the bytes are the same as on POSIX systems (LF line ends, and a
// Ctrl-Z in the input is data, not the end of it).
void prepare_standard_streams();

// The arguments after the program name, as UTF-8. On Windows they are split from
// the process command line by the C runtime's rules; one that is not valid Unicode
// (an unpaired surrogate) is an error.
Result<std::vector<std::string>> process_arguments(int argc, char** argv);

}  // namespace bridge
