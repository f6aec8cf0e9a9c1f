#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/process.h"
#include "cli/windows_args.h"
#include "core/text.h"
#include "core/wide_text_windows.h"
#include "fmt/format.h"

namespace bridge {

void prepare_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Result<std::vector<std::string>> process_arguments(int, char**) {
  // WTF-8 keeps an unpaired surrogate visible to the check below; the splitting
  // rules look at ASCII characters only.
  std::vector<std::string> args = split_windows_command_line(from_wide(GetCommandLineW()));
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i]))
      return fail(fmt::format("argument {} is not valid Unicode (it holds an unpaired UTF-16 "
                              "surrogate): {}",
                              i + 1, quoted_form(lossy_utf8(args[i]))));
  }
  return args;
}

}  // namespace bridge
