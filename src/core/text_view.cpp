/*
 * Trims, tidies and shortens UTF-8 text by moving offsets over the caller's bytes. The returned
 * views point into the text passed in, so that text must outlive them; only tidy_text_lines builds
 * a new string, using the two trimming functions on each line.
 */
#include "core/text_view.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace bridge {
namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

std::string_view trim_end_view(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  int32_t end = static_cast<int32_t>(text.size());
  // end moves back only once the character before it has proved to be white space. An ill-formed
  // sequence stops the trimming and is kept.
  while (end > 0) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(0, static_cast<size_t>(end));
}

std::string_view trim_view(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  int32_t n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  return trim_end_view(text.substr(static_cast<size_t>(begin)));
}

std::string tidy_text_lines(std::string_view text, bool keep_indentation) {
  std::string out;
  out.reserve(text.size());
  bool previous_blank = false;
  bool first = true;
  size_t start = 0;
  // The test allows start to equal the size, so the empty piece after a final line feed is handled
  // as a line too.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    std::string_view trimmed = trim_view(line);
    bool blank = trimmed.empty();
    // Only the first blank line of a run is written, as an empty one: a, three blank lines and b
    // come out as a, one empty line and b.
    if (!(blank && previous_blank)) {
      if (!first) out.push_back('\n');
      if (!blank) out.append(keep_indentation ? trim_end_view(line) : trimmed);
      first = false;
    }
    previous_blank = blank;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // This trim also takes the indentation of the first line with text, even when keep_indentation
  // is set.
  return std::string(trim_view(out));
}

std::string_view utf8_prefix(std::string_view text, size_t max_chars, bool* truncated) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut falls on the first byte of the character after the last one allowed, so no character
    // is split: two characters of héllo are three bytes. A text of exactly max_chars does not get
    // here and counts as complete.
    if (count == max_chars) {
      if (truncated) *truncated = true;
      return text.substr(0, i);
    }
    ++count;
  }
  if (truncated) *truncated = false;
  return text;
}

}  // namespace bridge
