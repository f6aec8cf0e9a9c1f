// The Microsoft C runtime's rules for splitting a process command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace bridge {

// Splits a whole command line (program name first) and returns the arguments
// after the program name.
std::vector<std::string> split_windows_command_line(std::string_view line);

// The same for the wide command line of a Windows process, the arguments as UTF-8; an
// argument holding an unpaired surrogate is not valid Unicode and an error.
Result<std::vector<std::string>> split_windows_command_line(std::u16string_view line);

}  // namespace bridge
