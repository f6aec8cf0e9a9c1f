/*
 * Reads the process's wide command line and has it split into UTF-8 arguments, ignoring argv.
 */
#include <windows.h>

#include "cli/process.h"
#include "cli/windows_args.h"

namespace bridge {

Result<std::vector<std::string>> process_arguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  return split_windows_command_line(std::u16string_view(reinterpret_cast<const char16_t*>(line)));
}

}  // namespace bridge
