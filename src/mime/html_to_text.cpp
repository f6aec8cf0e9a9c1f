#include "mime/html_to_text.h"

#include <array>

#include "core/text.h"
#include "core/text_view.h"

namespace bridge {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The tag name: the lower-cased body without its leading slashes, cut before
// the first character that is not an ASCII letter or digit. Only a short
// prefix is lower-cased: no name we act on is longer than ten letters, and
// lower-casing never turns a non-letter into an ASCII letter except in a
// character's own mapping (so the cut falls at the same place).
std::string tag_name(std::string_view body) {
  size_t slashes = body.find_first_not_of('/');
  if (slashes == std::string_view::npos) return {};
  std::string_view rest = body.substr(slashes);
  size_t cut = 0, chars = 0;
  bool ascii = true;
  while (cut < rest.size() && chars < 16) {
    auto c = static_cast<unsigned char>(rest[cut]);
    if (c >= 0x80) ascii = false;
    ++cut;
    while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
    ++chars;
  }
  std::string lowered = ascii ? ascii_lower(rest.substr(0, cut)) : to_lower(rest.substr(0, cut));
  size_t end = 0;
  while (end < lowered.size() && is_ascii_alnum(lowered[end])) ++end;
  lowered.resize(end);
  return lowered;
}

bool is_dropped_element(std::string_view name) {
  return name == "head" || name == "style" || name == "title" || name == "script";
}

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kBlocks = {
      "p", "br", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "div", "table", "blockquote"};
  for (auto b : kBlocks)
    if (name == b) return true;
  return false;
}

void handle_tag(std::string_view tag_text, int& skip, std::string& out) {
  std::string_view body = trim_view(tag_text);
  std::string name = tag_name(body);
  if (is_dropped_element(name)) {
    if (!body.empty() && body.front() == '/') {
      if (skip > 0) --skip;
    } else if (body.empty() || body.back() != '/') {
      ++skip;
    }
    return;
  }
  if (skip == 0 && is_block_tag(name)) out.push_back('\n');
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string valid;
  if (!is_valid_utf8(html)) {
    valid = lossy_utf8(html);
    html = valid;
  }
  std::string out;
  out.reserve(html.size() / 2);
  int skip = 0;
  size_t i = 0;
  // "<" and ">" are ASCII, so scanning bytes of valid UTF-8 never splits a character.
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    size_t text_end = lt == std::string_view::npos ? html.size() : lt;
    if (skip == 0) out.append(html.substr(i, text_end - i));
    if (lt == std::string_view::npos) break;
    size_t gt = html.find('>', lt + 1);
    size_t tag_end = gt == std::string_view::npos ? html.size() : gt;
    handle_tag(html.substr(lt + 1, tag_end - lt - 1), skip, out);
    i = gt == std::string_view::npos ? html.size() : gt + 1;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReferences = {{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
  }};
  for (const auto& [from, to] : kReferences) out = replace_all(std::move(out), from, to);
  return tidy_text_lines(out, false);
}

}  // namespace bridge
