/*
 * Prepares the parts of an outgoing message: the HTML body with its signature, the plain-text body
 * and the attachment records. For a signature to show up in generated plain text, the result of
 * append_signature_html must be what plain_text_body receives as final_html. Attachments are only
 * checked and named here, not opened.
 */
#include "send/body.h"

#include <array>

#include "core/html_escape.h"
#include "core/platform.h"
#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

// Block elements: a signature that already opens one of these is kept as it is.
constexpr std::array<std::string_view, 24> kBlockTags = {
    "p",  "div", "table", "tbody", "thead", "tr",         "td",  "th",
    "ul", "ol",  "li",    "blockquote", "h1", "h2", "h3", "h4",  "h5",
    "h6", "hr",  "pre",   "section", "article", "figure", "center"};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A '<' counts only with a letter right after it: "<b>" is HTML, while "a < b" and "<3" stay plain
// text and get escaped.
bool looks_like_html(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '<' && ascii_letter(s[i + 1])) return true;
  return false;
}

// Expects lowercased input. The character after the name is part of the match, so "<pre>" is not
// taken for "<p" and "<hr/>" still counts.
bool opens_block(std::string_view lowered) {
  for (std::string_view tag : kBlockTags)
    for (char after : {'>', ' ', '\n', '/'})
      if (lowered.find(fmt::format("<{}{}", tag, after)) != std::string_view::npos) return true;
  return false;
}

// Inline HTML gets a paragraph around it: "<b>Ann</b>" becomes "<p><b>Ann</b></p>". Plain
// "Ann\nSales" becomes "<p>Ann<br>Sales</p>"; escaping runs before the breaks are added, or the
// <br> tags would be escaped too.
std::string signature_html(const std::string& s) {
  if (looks_like_html(s)) {
    if (opens_block(to_lower(s))) return s;
    return fmt::format("<p>{}</p>", s);
  }
  std::string escaped = html_escape(s);
  std::string with_breaks;
  for (char c : escaped) {
    if (c == '\n')
      with_breaks += "<br>";
    else
      with_breaks += c;
  }
  return fmt::format("<p>{}</p>", with_breaks);
}

std::string last_component(const std::string& path) {
  std::string p = path;
  while (!p.empty() && is_path_separator(p.back())) p.pop_back();
  // Trailing separators are gone by now, so "docs/report.pdf/" gives "report.pdf", and a path of
  // separators alone gives an empty name.
  size_t slash = p.size();
  while (slash > 0 && !is_path_separator(p[slash - 1])) --slash;
  std::string name = p.substr(slash);
  // "." and ".." name no file of their own.
  if (name.empty() || name == "." || name == "..") return "attachment";
  // A control character would reach the part's header raw (a CR LF there
  // starts a header line of its own): like an invalid byte, it becomes U+FFFD,
  // and the MIME builder then writes the name in RFC 2231 form.
  std::string valid = lossy_utf8(name), out;
  for (size_t i = 0; i < valid.size(); ++i) {
    auto c = static_cast<unsigned char>(valid[i]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. Both bytes are replaced together, so C2 85
    // yields one U+FFFD and no stray 85, while C2 A0, the no-break space, passes through.
    bool c1 = c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0;
    if (c < 0x20 || c == 0x7f || c1) {
      out += "\xEF\xBF\xBD";
      i += c1 ? 1 : 0;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> choose_signature(const Account& account, const Identity* identity) {
  if (identity && identity->signature_html && !trim(*identity->signature_html).empty())
    return identity->signature_html;
  return account.signature_html;
}

std::optional<std::string> append_signature_html(const std::optional<std::string>& html,
                                                 bool append_signature,
                                                 const std::optional<std::string>& signature) {
  if (!html) return std::nullopt;
  if (!append_signature || !signature) return html;
  // Trimming here also covers a blank account signature, which choose_signature can return.
  std::string s = trim(*signature);
  if (s.empty()) return html;
  return fmt::format("{}<p></p>{}", *html, signature_html(s));
}

std::optional<std::string> plain_text_body(const std::optional<std::string>& text,
                                           const std::optional<std::string>& final_html,
                                           const HtmlToText& html_to_text) {
  // An empty string still counts as given text, so the HTML is not converted then.
  if (text) return text;
  if (final_html) return html_to_text(*final_html);
  return std::nullopt;
}

// One bad path fails the whole call, and no partial list is returned.
Result<std::vector<Attachment>> collect_attachments(const std::vector<std::string>& paths) {
  std::vector<Attachment> out;
  for (const auto& path : paths) {
    if (!is_regular_file(path))
      return fail(fmt::format("attachment not found: {}", path));
    out.push_back({last_component(path), path});
  }
  return out;
}

}  // namespace bridge
