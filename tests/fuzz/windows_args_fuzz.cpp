// libFuzzer target for the Windows command-line split (built with
// -DBRIDGE_FUZZ=ON), a pure function that runs on every platform. The input is
// read as one command line, both as bytes and as UTF-16 (byte pairs). Checks,
// beyond not crashing: every split argument, quoted back by the C runtime's
// rules and joined behind a program name, splits again to the same arguments;
// the UTF-16 split, when it succeeds, is the split of the same line's UTF-8 and
// every argument is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/windows_args.h"
#include "core/text.h"

using namespace bridge;

namespace {

// The quoting that makes the C runtime hand back exactly `arg`.
std::string quote(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(2 * backslashes + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = split_windows_command_line(line);
  std::string again = "prog";
  for (const auto& a : args) again += " " + quote(a);
  if (split_windows_command_line(std::string_view(again)) != args) std::abort();

  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  auto split = split_windows_command_line(std::u16string_view(wide));
  if (split) {
    if (*split != split_windows_command_line(std::string_view(utf8_from_utf16(wide)))) std::abort();
    for (const auto& a : *split)
      if (!is_valid_utf8(a)) std::abort();
  }
  return 0;
}
