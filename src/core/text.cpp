#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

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
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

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

template <class Fn>
std::string map_case(std::string_view text, Fn fn) {
  std::u16string src = to_utf16(text);
  std::u16string dst(src.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                   reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                   "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<size_t>(len) + 1, u'\0');
    status = U_ZERO_ERROR;
    len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
             reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "",
             &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  dst.resize(static_cast<size_t>(len));
  return from_utf16(dst);
}

// Code points with their byte offsets, for scanning.
struct CodePoint {
  char32_t cp;
  size_t begin;
  size_t end;
};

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

}  // namespace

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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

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
  out.reserve(bytes.size() + 8);
  for (const auto& c : code_points(bytes)) append_utf8(out, c.cp);
  return out;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (const auto& c : code_points(text)) {
    char32_t cp = c.cp;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    auto uc = static_cast<UChar32>(cp);
    int8_t cat = u_charType(uc);
    bool unprintable = cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_SURROGATE ||
                       cat == U_PRIVATE_USE_CHAR || cat == U_UNASSIGNED ||
                       cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR ||
                       (cat == U_SPACE_SEPARATOR && cp != ' ');
    if (unprintable || u_hasBinaryProperty(uc, UCHAR_GRAPHEME_EXTEND)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
    } else {
      append_utf8(out, cp);
    }
  }
  out += "\"";
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) { return to_utf16(text); }

std::string utf8_from_utf16(std::u16string_view text) { return from_utf16(std::u16string(text)); }

}  // namespace bridge
