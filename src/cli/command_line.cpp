/*
 * Sorts raw arguments into one command word and a table of option values, then answers typed
 * questions about that table. Parsing does not know which options a command takes; names matter
 * only when a handler asks through an accessor. The accessors never change the table, so they may
 * be called in any order and repeatedly. Bad input comes back as a failed Result whose text names
 * the option or argument.
 */
#include "cli/command_line.h"

#include <array>

#include "core/os_error.h"
#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

// Options that stand alone. A name not listed here takes the next argument as its value, so a new
// flag must be added to this list.
constexpr std::array<std::string_view, 9> kFlagNames = {
    "dry-run", "unread", "no-signature", "remove", "resume", "compact", "help", "version", "hide"};

bool is_flag(std::string_view name) {
  for (auto f : kFlagNames)
    if (f == name) return true;
  return false;
}

}  // namespace

// "+7" gives 7; "-7", " 7" and "4294967296" give nothing.
std::optional<uint32_t> parse_u32_strict(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  // Catches both the empty text and a lone "+".
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value never exceeds 4294967295 before the next multiplication
    // and the 64-bit sum cannot overflow.
    if (value > 4294967295ULL) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// For example, messages --limit 5 --unread gives the command "messages", limit holding "5" and
// unread holding "true".
Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h") {
      cl.options["help"].push_back("true");
      continue;
    }
    if (arg.size() >= 2 && arg.compare(0, 2, "--") == 0) {
      std::string rest = arg.substr(2);
      auto eq = rest.find('=');
      std::string name = eq == std::string::npos ? rest : rest.substr(0, eq);
      if (name.empty()) return fail("bare -- is not a valid option");
      // Only the first "=" separates: --subject=a=b stores "a=b", and --name= stores an empty
      // value.
      if (eq != std::string::npos) {
        cl.options[name].push_back(rest.substr(eq + 1));
      } else if (is_flag(name)) {
        cl.options[name].push_back("true");
      } else {
        // The name is as typed: its control characters are shown escaped.
        const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
        // A value that itself begins with "--" has to be written as --name=--value; one with a
        // single dash is taken as it is.
        if (!next || (next->size() >= 2 && next->compare(0, 2, "--") == 0))
          return fail(fmt::format("--{} expects a value", escape_control_characters(name)));
        cl.options[name].push_back(*next);
        ++i;
      }
      continue;
    }
    if (cl.command.empty()) {
      cl.command = arg;
    } else {
      return fail(fmt::format("unexpected argument {}", quoted_form(arg)));
    }
  }
  return cl;
}

bool CommandLine::has_option(std::string_view name) const {
  return options.find(std::string(name)) != options.end();
}

// The last value wins when an option is repeated: --limit 5 --limit 9 gives "9".
std::optional<std::string> CommandLine::option_value(std::string_view name) const {
  auto it = options.find(std::string(name));
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> CommandLine::option_values(std::string_view name) const {
  auto it = options.find(std::string(name));
  if (it == options.end()) return {};
  return it->second;
}

Result<std::string> CommandLine::required_option(std::string_view name) const {
  auto v = option_value(name);
  if (!v) return fail(fmt::format("--{} is required", name));
  return *v;
}

// An absent option is a success holding no number; only a value that does not parse is a failure.
Result<std::optional<uint32_t>> CommandLine::option_number(std::string_view name) const {
  auto v = option_value(name);
  if (!v) return std::optional<uint32_t>();
  auto n = parse_u32_strict(*v);
  if (!n) return fail(fmt::format("--{} expects a number, got {}", name, quoted_form(*v)));
  return std::optional<uint32_t>(*n);
}

// Lists and repeats add up in the order given: --uid 4,5 --uid 7 gives 4, 5, 7. Empty pieces are
// skipped, duplicates are kept.
Result<std::vector<uint32_t>> CommandLine::option_uids() const {
  std::vector<uint32_t> uids;
  for (const auto& value : option_values("uid")) {
    size_t start = 0;
    for (;;) {
      size_t comma = value.find(',', start);
      std::string piece =
          trim(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos
                                                                                : comma - start));
      if (!piece.empty()) {
        auto n = parse_u32_strict(piece);
        if (!n) return fail(fmt::format("--uid expects numbers, got {}", quoted_form(piece)));
        uids.push_back(*n);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (uids.empty()) return fail("--uid is required");
  return uids;
}

Result<std::optional<std::string>> CommandLine::option_or_file(std::string_view name) const {
  auto path = option_value(fmt::format("{}-file", name));
  // Without a file option the plain value is returned unchanged, or nothing when that is absent
  // too.
  if (!path) return option_value(name);
  auto bytes = read_file_bytes(*path);
  if (!bytes) return fail(fmt::format("read {}: {}", *path, bytes.error()));
  if (!is_valid_utf8(*bytes))
    return fail(fmt::format("read {}: stream did not contain valid UTF-8", *path));
  // Windows editors and shells mark UTF-8 files with a byte order mark; it says how
  // the file is encoded and is not part of the text. Only the first one goes.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(*bytes).starts_with(kByteOrderMark)) bytes->erase(0, kByteOrderMark.size());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace bridge
