// Escaping text for HTML element content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace bridge {

// & < > " ' become &amp; &lt; &gt; &quot; &#39;; everything else is kept.
std::string html_escape(std::string_view text);

}  // namespace bridge
