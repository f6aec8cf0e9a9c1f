// The Microsoft C runtime's rules for splitting a process command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Splits a whole command line (program name first) and returns the arguments
// after the program name.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace bridge
