#include "cli/windows_args.h"

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };

  // The program name: quotes only toggle quoting, backslashes are plain.
  bool quoted = false;
  while (i < n && (quoted || !blank(i))) {
    if (line[i] == '"') quoted = !quoted;
    ++i;
  }

  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string arg;
    quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

// The argument for an error message: each unpaired surrogate (three WTF-8 bytes) as one
// U+FFFD, as Windows shows it.
std::string replace_surrogates(const std::string& wtf8) {
  std::string out;
  for (size_t i = 0; i < wtf8.size(); ++i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(wtf8[k]); };
    if (byte(i) == 0xED && i + 2 < wtf8.size() && byte(i + 1) >= 0xA0) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += wtf8[i];
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> split_windows_command_line(std::u16string_view line) {
  // WTF-8 keeps an unpaired surrogate visible to the check below; the splitting rules
  // look at ASCII characters only.
  std::vector<std::string> args = split_windows_command_line(utf8_from_utf16(line));
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i]))
      return fail(fmt::format("argument {} is not valid Unicode (it holds an unpaired UTF-16 "
                              "surrogate): {}",
                              i + 1, quoted_form(replace_surrogates(args[i]))));
  }
  return args;
}

}  // namespace bridge
