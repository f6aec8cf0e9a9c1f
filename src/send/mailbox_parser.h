// Parsing one mailbox of an outgoing message: an address, or a display name
// (plain or in double quotes) followed by an address in angle brackets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace bridge {

struct ParsedMailbox {
  std::optional<std::string> name;  // unquoted, unescaped; absent when empty
  std::string address;              // local@domain as written
};

// The error is a description naming the text and what is wrong with it.
// Display names may hold any character but @ < > , ; : \ " outside quotes.
Result<ParsedMailbox> parse_mailbox(std::string_view text);

}  // namespace bridge
