// The MIME parser's own conversions between a text body and an HTML body,
// used when a body list holds the other kind of part.
#pragma once

#include <string>
#include <string_view>

namespace bridge {

// HTML to text: markup removed; a line feed for each br tag and each closing
// p tag; the content of head and of comments dropped (style and script
// content is kept); white space runs between words joined to one space, with
// none at the start or end of a line; named and numeric character references
// decoded (unknown ones stay as written).
std::string parser_html_to_text(std::string_view html);

// Text to HTML: "<html><body>", the text with "\n" as "<br/>", "\r" dropped
// and "<" as "&lt;", then "</body></html>".
std::string parser_text_to_html(std::string_view text);

}  // namespace bridge
