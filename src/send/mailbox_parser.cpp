#include "send/mailbox_parser.h"

#include <cstring>

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_atext(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;  // internationalised addresses
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of the set, so a NUL byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != '\0';
}

bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // Reading s[i + 1] stays in range because the last character is known not to be a dot. In
      // a..b the dot at 1 sees another at 2 and the text is refused.
      if (s[i + 1] == '.') return false;
    } else if (!is_atext(s[i])) {
      return false;
    }
  }
  return true;
}

// A quoted local part: printable characters and backslash pairs of them. A
// line break or other control character, escaped or not, would reach the SMTP
// envelope as it is.
bool is_quoted_local(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '"') return false;
    if (s[i] == '\\' && ++i + 1 >= s.size()) return false;
    auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool is_domain_literal(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    auto u = static_cast<unsigned char>(s[i]);
    if (u <= 0x20 || u == 0x7f || s[i] == '[' || s[i] == ']' || s[i] == '\\') return false;
  }
  return true;
}

// Why `addr` is not local@domain, or nothing when it is.
std::optional<std::string> address_fault(std::string_view addr) {
  // The last at sign divides the parts, because a quoted local part may hold one too:
  // "a@b"@example.org gives the local part "a@b" with its quotes.
  size_t at = addr.rfind('@');
  if (at == std::string_view::npos) return "missing at sign";
  std::string_view local = addr.substr(0, at), domain = addr.substr(at + 1);
  if (local.empty()) return "empty local part";
  if (domain.empty()) return "empty domain";
  if (!is_dot_atom(local) && !is_quoted_local(local)) return "invalid local part";
  if (!is_dot_atom(domain) && !is_domain_literal(domain)) return "invalid domain";
  return std::nullopt;
}

// The display name before '<': quoted strings unescaped, plain runs kept.
Result<std::string> display_name(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) return fail("unclosed quoted string");
        if (s[i] == '"') break;
        if (s[i] == '\\') {
          if (++i >= s.size()) return fail("unclosed quoted string");
        }
        out += s[i];
      }
    } else if (std::strchr("@<>,;:\\", c) && c != '\0') {
      return fail(fmt::format("'{}' in a display name must be quoted", c));
    } else {
      out += c;
    }
  }
  return std::string(strip(out));
}

// Position of the first '<' outside double quotes, or npos; `unclosed` tells
// whether a quoted string runs to the end.
size_t angle_open(std::string_view s, bool& unclosed) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash escapes only inside quotes; skipping the character after it keeps an escaped
    // quote from ending the string.
    if (quoted && s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && s[i] == '<') {
      unclosed = false;
      return i;
    }
  }
  unclosed = quoted;
  return std::string_view::npos;
}

}  // namespace

Result<ParsedMailbox> parse_mailbox(std::string_view text) {
  auto fault = [&](std::string_view why) {
    return fail(fmt::format("{} is not a valid mailbox: {}", quoted_form(text), why));
  };
  std::string_view s = strip(text);
  if (s.empty()) return fault("empty");
  ParsedMailbox out;
  std::string_view addr = s;
  bool unclosed = false;
  size_t open = angle_open(s, unclosed);
  if (unclosed) return fault("unclosed quoted string");
  if (open != std::string_view::npos) {
    size_t close = s.find('>', open);
    if (close == std::string_view::npos) return fault("unclosed angle bracket");
    if (!strip(s.substr(close + 1)).empty()) return fault("text after the address");
    auto name = display_name(s.substr(0, open));
    if (!name) return fault(name.error());
    if (!name->empty()) out.name = std::move(*name);
    addr = strip(s.substr(open + 1, close - open - 1));
  } else if (s.find_first_of("<>") != std::string_view::npos) {
    return fault("unbalanced angle bracket");
  }
  if (auto why = address_fault(addr)) return fault(*why);
  out.address = std::string(addr);
  return out;
}

}  // namespace bridge
