/*
 * Converts an HTML body to plain text and plain text to an HTML body. The HTML reader makes one
 * forward pass: it drops markup, decodes character references and hands words, spaces and line
 * breaks to a small writer that settles the white space. Invalid UTF-8 is repaired before that
 * pass, whereas the other direction repairs its finished output.
 */
#include "mime/parser_html.h"

#include <optional>

#include "core/text.h"
#include "mime/html_entities.h"

namespace bridge {
namespace {

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The bytes of the longest reference we decode, from "&" to ";".
constexpr size_t kLongestReference = 35;

// Decodes the reference starting at html[pos] == '&'; sets *length to the
// bytes it spans. None when it is not a reference we know. The ";" is looked
// for only as far as a reference can reach, so a text of many "&" stays linear.
std::optional<char32_t> decode_reference(std::string_view html, size_t pos, size_t* length) {
  size_t semi = html.substr(pos + 1, kLongestReference - 1).find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  // With "&amp;" at position 10, find gives 3, so semi becomes 14, the body covers 11 to 13 and
  // the length is 5.
  semi += pos + 1;
  std::string_view body = html.substr(pos + 1, semi - pos - 1);
  if (body.empty()) return std::nullopt;
  *length = semi - pos + 1;
  if (body[0] == '#') {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    // Eight digits at most keep the value within 32 bits: even FFFFFFFF fits. Leading zeros count
    // towards the limit.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    // Zero, surrogates and values past the Unicode range become U+FFFD, so the result can be
    // encoded as UTF-8.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    return static_cast<char32_t>(value);
  }
  for (char c : body)
    if (!is_ascii_alnum(c)) return std::nullopt;
  return html_entity(body);
}

// Holds a space back until more text follows, so that none ends a line or the output. "a <br> b"
// becomes "a", a line feed and "b": the break cancels the first space, and the second is dropped
// because the output then ends in a line feed.
class TextWriter {
 public:
  void space() { pending_space_ = true; }
  void line_break() {
    out_.push_back('\n');
    pending_space_ = false;
  }
  void text(std::string_view s) {
    if (s.empty()) return;
    if (pending_space_ && !out_.empty() && out_.back() != '\n') out_.push_back(' ');
    pending_space_ = false;
    out_.append(s);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
};

}  // namespace

std::string parser_html_to_text(std::string_view html) {
  std::string valid;
  // The repaired copy is declared outside this block because html keeps pointing into it for the
  // whole loop.
  if (!is_valid_utf8(html)) {
    valid = lossy_utf8(html);
    html = valid;
  }
  TextWriter out;
  bool in_head = false;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        size_t end = html.find("-->", i + 4);
        // An unclosed comment swallows the rest of the input.
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      size_t gt = html.find('>', i + 1);
      std::string_view tag = html.substr(i + 1, (gt == std::string_view::npos ? html.size() : gt) - i - 1);
      i = gt == std::string_view::npos ? html.size() : gt + 1;
      bool closing = !tag.empty() && tag[0] == '/';
      size_t start = closing ? 1 : 0;
      size_t end = start;
      while (end < tag.size() && is_ascii_alnum(tag[end])) ++end;
      std::string name = ascii_lower(tag.substr(start, end - start));
      if (name == "head") {
        in_head = !closing && !(tag.size() > 0 && tag.back() == '/');
        continue;
      }
      if (in_head) continue;
      if (name == "br" || (name == "p" && closing)) out.line_break();
      continue;
    }
    // Skipped one byte at a time, so that the "<" of the closing head tag is still found.
    if (in_head) {
      ++i;
      continue;
    }
    if (is_html_space(c)) {
      out.space();
      ++i;
      continue;
    }
    if (c == '&') {
      size_t length = 0;
      if (auto cp = decode_reference(html, i, &length)) {
        std::string decoded;
        append_utf8(decoded, *cp);
        out.text(decoded);
        i += length;
        continue;
      }
    }
    // Starts one past i, so an "&" that began no known reference is kept as text and the loop
    // still advances.
    size_t run = i + 1;
    while (run < html.size() && html[run] != '<' && html[run] != '&' && !is_html_space(html[run]))
      ++run;
    out.text(html.substr(i, run - i));
    i = run;
  }
  return out.take();
}

std::string parser_text_to_html(std::string_view text) {
  std::string out = "<html><body>";
  // The wrapper takes 26 bytes; breaks and escapes may still make the string grow.
  out.reserve(text.size() + 32);
  for (char c : text) {
    switch (c) {
      case '\n': out += "<br/>"; break;
      case '\r': break;
      case '<': out += "&lt;"; break;
      default: out.push_back(c);
    }
  }
  out += "</body></html>";
  return lossy_utf8(out);
}

}  // namespace bridge
