// The parsed command line and the accessors the command table reads it with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace bridge {

// Option name (without "--") to its values in the order given; a flag stores "true".
using OptionTable = std::map<std::string, std::vector<std::string>>;

struct CommandLine {
  std::string command;  // empty when no positional argument was given
  OptionTable options;

  bool has_option(std::string_view name) const;
  std::optional<std::string> option_value(std::string_view name) const;
  std::vector<std::string> option_values(std::string_view name) const;
  Result<std::string> required_option(std::string_view name) const;
  Result<std::optional<uint32_t>> option_number(std::string_view name) const;
  Result<std::vector<uint32_t>> option_uids() const;
  // The file named by "{name}-file" wins over the plain option.
  Result<std::optional<std::string>> option_or_file(std::string_view name) const;
};

Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The number rule: optional "+", ASCII digits, at most 4294967295.
std::optional<uint32_t> parse_u32_strict(std::string_view text);

// The usage text, ending with a newline.
const std::string& usage_text();

}  // namespace bridge
