#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"

#ifdef _WIN32
#include <windows.h>

#include "cli/windows_args.h"

namespace {
// The process command line as UTF-8, split by the C runtime's rules.
std::vector<std::string> process_arguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), n, nullptr, nullptr);
  return bridge::split_windows_command_line(utf8);
}
}  // namespace
#else
namespace {
// On POSIX systems the arguments arrive split already.
std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
}  // namespace
#endif

int main(int argc, char** argv) {
  // Errors travel back as values; this only catches what a library throws, so that
  // even then the process ends with a message.
  std::optional<std::string> error;
  try {
    auto outcome = bridge::run(process_arguments(argc, argv));
    if (!outcome) error = outcome.error();
  } catch (const std::exception& e) {
    error = std::string("internal error: ") + e.what();
  } catch (...) {
    error = "internal error: unknown exception";
  }
  std::cout.flush();
  if (error) {
    std::cerr << "parvel-bridge: " << *error << "\n" << std::flush;
    return 1;
  }
  return 0;
}
