// The small HTML-to-text rule set used for reading mail whose text body is
// missing or blank, and for deriving the plain-text part of outgoing mail.
#pragma once

#include <string>
#include <string_view>

namespace bridge {

// Removes every tag, drops the content of head, style, title and script
// (nesting counted), breaks lines at the block tags p, br, tr, li, h1-h6, div,
// table and blockquote, decodes &nbsp; &amp; &lt; &gt; &quot; &#39; &apos; (in
// that order, so "&amp;lt;" ends as "<"), then trims every line and collapses
// runs of blank lines to one. Never fails; input that is not UTF-8 is read
// with invalid sequences replaced.
std::string html_to_text(std::string_view html);

}  // namespace bridge
