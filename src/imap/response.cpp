/*
 * Gives typed views of a parsed token, with an empty result where the token does not fit, and
 * formats a status response for messages.
 */
#include "imap/response.h"

#include "core/text.h"

namespace bridge {

bool ImapValue::is_atom(std::string_view name) const {
  return kind == Kind::Atom && ascii_iequals(text, name);
}

std::optional<uint64_t> ImapValue::number() const {
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so the loop cannot overflow;
  // longer texts are refused, leading zeros included.
  if (kind != Kind::Atom || text.empty() || text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::optional<std::string> ImapValue::astring() const {
  if (kind == Kind::Atom || kind == Kind::String) return text;
  return std::nullopt;
}

std::string status_detail(const ImapResponse& response) {
  if (response.code.empty()) return response.text;
  std::string out = "[" + response.code + "]";
  if (!response.text.empty()) out += " " + response.text;
  return out;
}

}  // namespace bridge
