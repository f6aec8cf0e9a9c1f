#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/text_view.h"
#include "fmt/format.h"

namespace bridge {
namespace {

// Decodes valid UTF-8 (after lossy_utf8) into UTF-16 for ICU.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    // UTF-16 holds code points above U+FFFF as two units: U+1F600 becomes D83D DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Joins a lead and trail surrogate into one code point. The bounds test comes before text[i] is
// read, so a lead as the last unit counts as unpaired; it goes to append_utf8 as it is and gets
// three bytes.
std::string from_utf16(const std::u16string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = text[i++];
    if (U16_IS_LEAD(c) && i < text.size() && U16_IS_TRAIL(text[i])) {
      c = U16_GET_SUPPLEMENTARY(c, text[i]);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// Runs one ICU case function over the text by way of UTF-16. fn has the signature of u_strToLower:
// destination, capacity, source, length, locale, status.
template <class Fn>
std::string map_case(std::string_view text, Fn fn) {
  std::u16string src = to_utf16(text);
  // Mapping can lengthen a text (ß upper-cases to SS), so the first buffer is generous; the extra
  // 8 units keep it non-empty for an empty source.
  std::u16string dst(src.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                   reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                   "", &status);
  // On overflow ICU returns the length it needs, so the second call fits, with one unit to spare
  // for the terminator. The status must be reset first, because ICU functions return at once when
  // it already holds a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<size_t>(len) + 1, u'\0');
    status = U_ZERO_ERROR;
    len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
             reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "",
             &status);
  }
  // Any failure left gives the text back unmapped; callers get no sign of it.
  if (U_FAILURE(status)) return std::string(text);
  dst.resize(static_cast<size_t>(len));
  return from_utf16(dst);
}

// Code points with their byte offsets, for scanning.
struct CodePoint {
  char32_t cp;
  // Half-open byte range in the source text. For an ill-formed sequence cp is U+FFFD while the
  // range still covers the original bytes.
  size_t begin;
  size_t end;
};

// U8_NEXT moves i past the sequence it read, so each range starts where the previous one ended and
// together they cover the whole text.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    out.push_back({static_cast<char32_t>(c), static_cast<size_t>(start), static_cast<size_t>(i)});
  }
  return out;
}

// How the quoted form writes a character it does not show: \t, \r, \n and
// \0, any other as \u{hex}.
void append_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
  }
}

// Control characters (C0, DEL, C1) escaped as the quoted form writes them; line
// feeds too unless they are kept.
std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  auto escaped = [&](char32_t cp) {
    return u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR && !(keep_line_feeds && cp == '\n');
  };
  // Most texts hold none: a byte scan spares them the decoding.
  bool any = false;
  for (size_t i = 0; i < text.size() && !any; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    any = (b < 0x20 && escaped(b)) || b == 0x7f ||
          (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0);
  }
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (const auto& c : code_points(text)) {
    if (escaped(c.cp))
      append_escape(out, c.cp);
    else
      out.append(text.substr(c.begin, c.end - c.begin));
  }
  return out;
}

}  // namespace

// Picks the length by the size of the value and spreads its bits six at a time over the trailing
// bytes: U+20AC gives E2 82 AC. The value is not checked, and from_utf16 relies on that for
// unpaired surrogates.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }
std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

// Bytes from 0x80 up lie outside the tested range, so multi-byte characters pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Sizes can be compared first because ASCII folding keeps the length. Both sides are folded byte
// by byte, without allocating.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty text counts as valid. Overlong forms, encoded surrogates and values above U+10FFFF are
// ill-formed to U8_NEXT and give false.
bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Each replacement takes three bytes (EF BF BD), so the result can outgrow this reservation when
  // a single bad byte is replaced.
  out.reserve(bytes.size() + 8);
  for (const auto& c : code_points(bytes)) append_utf8(out, c.cp);
  return out;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters: é,
  // stored as C3 A9, adds one.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (const auto& c : code_points(text)) {
    char32_t cp = c.cp;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
      continue;
    }
    auto uc = static_cast<UChar32>(cp);
    int8_t cat = u_charType(uc);
    // The plain space shares its category with characters such as U+00A0 and is exempted; the
    // others are escaped, since a reader could not tell them from it.
    bool unprintable = cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_SURROGATE ||
                       cat == U_PRIVATE_USE_CHAR || cat == U_UNASSIGNED ||
                       cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR ||
                       (cat == U_SPACE_SEPARATOR && cp != ' ');
    if (unprintable || u_hasBinaryProperty(uc, UCHAR_GRAPHEME_EXTEND)) {
      append_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  out += "\"";
  return out;
}

std::string lower_trimmed(std::string_view text) { return to_lower(trim(text)); }

std::vector<std::string> trim_lowercase_all(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(ascii_lower(trim_view(t)));
  return out;
}

std::optional<int64_t> parse_integer_text(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Catches both the empty text and a sign without digits.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so the minimum value fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests the next step before taking it, as signed overflow is undefined. Division rounds
    // toward zero: for digit 8 the bound is -922337203685477580, from which the minimum is still
    // reached; for digit 9 it is -922337203685477579, so that same value is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 is refused, while the same
    // digits after a minus sign are accepted.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s;
  // 17 significant digits are enough to restore any finite double, so the loop ends with a text
  // that reads back exactly; 0.1 already stops at one digit.
  for (int precision = 1; precision <= 17; ++precision) {
    s = fmt::format("{:.{}g}", v, precision);
    if (std::strtod(s.c_str(), nullptr) == v) break;
  }
  // Expand any exponent into plain digits.
  auto e = s.find('e');
  // Rebuilds the number from its bare digits and a shifted point. For 1.5e+06 the digits are 15
  // and the point moves from 1 to 7, so five zeros are added: 1500000.
  if (e != std::string::npos) {
    int exp = std::stoi(s.substr(e + 1));
    std::string mant = s.substr(0, e);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    // Without a dot, npos narrows to -1 and the point is put after the last digit.
    int point = static_cast<int>(mant.find('.'));
    if (point < 0) point = static_cast<int>(mant.size());
    for (char c : mant)
      if (c != '.') digits += c;
    int new_point = point + exp;
    std::string out;
    // The point falls before the first digit: 1.5e-05 gives new_point -4, hence 0.000015.
    if (new_point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-new_point), '0') + digits;
    } else if (new_point >= static_cast<int>(digits.size())) {
      out = digits + std::string(static_cast<size_t>(new_point) - digits.size(), '0');
    } else {
      out = digits.substr(0, static_cast<size_t>(new_point)) + "." +
            digits.substr(static_cast<size_t>(new_point));
    }
    s = (neg ? "-" : "") + out;
  }
  return s;
}

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;  // an empty pattern matches everywhere and never advances
  size_t pos = text.find(from);
  if (pos == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (pos != std::string::npos) {
    out.append(text, start, pos - start);
    out.append(to);
    start = pos + from.size();
    pos = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string escape_control_characters(std::string_view text) { return escape_controls(text, false); }

std::string escape_control_characters_but_line_feeds(std::string_view text) {
  return escape_controls(text, true);
}

std::u16string utf16_from_utf8(std::string_view text) { return to_utf16(text); }

std::string utf8_from_utf16(std::u16string_view text) { return from_utf16(std::u16string(text)); }

}  // namespace bridge
