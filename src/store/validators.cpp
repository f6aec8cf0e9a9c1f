/*
 * Turns text given for an account's name, colour, address or signature into the form to store, or
 * into an error. Each check trims first, so limits and patterns apply to the trimmed text. A blank
 * name or signature succeeds with an absent value, while a blank colour or address is refused. The
 * name and address checks share one code point walker for their character rules.
 */
#include "store/validators.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/html_escape.h"
#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Calls fn for each code point; stops early when fn returns true.
template <class Fn>
bool any_code_point(std::string_view text, Fn fn) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size()), i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT moves i on and gives a negative value for ill-formed bytes; U+FFFD stands in for
    // them, so fn never sees a negative.
    if (c < 0) c = 0xFFFD;
    if (fn(c)) return true;
  }
  return false;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Result<std::optional<std::string>> validate_display_name(std::string_view text) {
  std::string name = trim(text);
  if (any_code_point(name, is_control)) return fail("displayName must be a single line of text");
  if (name.empty()) return std::optional<std::string>();
  if (char_count(name) > 120) return fail("displayName is too long (120 characters at most)");
  return std::optional<std::string>(std::move(name));
}

Result<std::string> validate_color(std::string_view text) {
  std::string color = trim(text);
  bool ok = color.size() == 7 && color[0] == '#';
  // Testing ok in the condition ends the loop at the first bad digit and skips it when the length
  // or '#' was wrong.
  for (size_t i = 1; ok && i < color.size(); ++i) ok = is_hex(color[i]);
  if (!ok) return fail(fmt::format("color must look like #5B8DEF, got {}", text));
  for (char& c : color)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return color;
}

bool has_forbidden_address_char(std::string_view text) {
  return any_code_point(text, [](UChar32 c) {
    if (is_control(c) || u_isUWhiteSpace(c)) return true;
    switch (c) {
      case '<': case '>': case ',': case ';': case ':': case '"':
      case '(': case ')': case '[': case ']': case '\\':
        return true;
      default:
        return false;
    }
  });
}

Result<std::string> validate_address(std::string_view text) {
  std::string address = trim(text);
  auto refuse = [&] { return fail(fmt::format("{} is not an e-mail address", text)); };
  size_t at = address.find('@');
  if (at == std::string::npos || at == 0) return refuse();
  std::string_view domain = std::string_view(address).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.back() == '.' || domain.find('@') != std::string_view::npos)
    return refuse();
  if (address.size() > 254) return refuse();
  if (has_forbidden_address_char(address)) return refuse();
  return address;
}

Result<std::optional<std::string>> normalize_signature(std::string_view text) {
  std::string sig = trim(text);
  if (sig.empty()) return std::optional<std::string>();
  if (sig.size() > 32768)
    return fail(fmt::format(
        "signatureHtml is too large ({} bytes; {} at most).              Link images instead "
        "of embedding them.",
        sig.size(), 32768));
  // A '<' directly followed by an ASCII letter marks the text as HTML; "1 < 2" stays plain text.
  for (size_t i = 0; i + 1 < sig.size(); ++i) {
    char next = sig[i + 1];
    if (sig[i] == '<' && ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z')))
      return std::optional<std::string>(std::move(sig));
  }
  std::string plain;
  for (char c : sig)
    if (c != '\r') plain += c;
  // Escaping comes before the line breaks are replaced, or the inserted tags would be escaped too.
  // With '\r' already dropped, "\r\n" gives one break.
  plain = html_escape(plain);
  plain = replace_all(std::move(plain), "\n", "<br>");
  return std::optional<std::string>("<p>" + plain + "</p>");
}

}  // namespace bridge
