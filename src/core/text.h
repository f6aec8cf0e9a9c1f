// Unicode text rules shared by every subsystem (through ICU).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Removes Unicode White_Space characters from both ends.
std::string trim(std::string_view text);

// Full Unicode lower-case mapping (root locale, final sigma included).
std::string to_lower(std::string_view text);
// Full Unicode upper-case mapping (root locale).
std::string to_upper(std::string_view text);
// ASCII-only lower-casing, for protocol tokens.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Two lower-casing rules meet in e-mail addresses. The client's own records
// (accounts, send-as addresses, sidebar settings, selectors) compare trimmed texts
// lower-cased by the full Unicode rule; the unread counts and the listing's exact
// address test compare header addresses lower-cased in ASCII only.
//
// trim, then to_lower: the Unicode rule.
std::string lower_trimmed(std::string_view text);
// Each text trimmed, then ascii_lower: the ASCII rule.
std::vector<std::string> trim_lowercase_all(const std::vector<std::string>& texts);

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
size_t char_count(std::string_view text);

// An optional single sign and ASCII digits only, within the signed 64-bit range;
// no trimming.
std::optional<int64_t> parse_integer_text(std::string_view text);
// The shortest decimal text that reads back as the same double, without exponent
// ("NaN", "inf" and "-inf" for the values without digits).
std::string shortest_decimal(double value);

// The text in double quotes with backslash escapes, as error messages show values.
std::string quoted_form(std::string_view text);
// The text with each control character (C0, DEL, C1) written as the quoted
// form writes it (\n, \u{1b}), so that text from a server cannot drive a
// terminal; everything else unchanged.
std::string escape_control_characters(std::string_view text);
// The same, but line feeds stay: for a message whose own line breaks are part of
// it (its outside pieces escaped whole where they entered it).
std::string escape_control_characters_but_line_feeds(std::string_view text);

// RFC 3986's unreserved characters as they are, every other byte as %XX (upper-case
// hex): the encoding of a form body's names and values.
std::string percent_encode(std::string_view bytes);

// Every non-overlapping occurrence of from replaced by to, left to right, in one pass;
// an empty from leaves the text as it is.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// UTF-8 as UTF-16 (the wide text of Windows); invalid sequences become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
// UTF-16 as UTF-8. An unpaired surrogate is written like a code point (three bytes,
// as WTF-8 does), so the result then fails is_valid_utf8.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace bridge
