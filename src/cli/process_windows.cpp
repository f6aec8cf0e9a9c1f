/*
 * Switches the standard streams to untranslated bytes and takes the arguments from the process's
 * own wide command line.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/process.h"
#include "cli/windows_args.h"

namespace bridge {

void prepare_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Result<std::vector<std::string>> process_arguments(int, char**) {
  // The narrow argv is ignored because it can't hold characters outside the active code page.
  const wchar_t* line = GetCommandLineW();
  // wchar_t is 16 bits on Windows, so the same units can be viewed as char16_t.
  return split_windows_command_line(std::u16string_view(reinterpret_cast<const char16_t*>(line)));
}

}  // namespace bridge
