#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "mime/html_to_text.h"

namespace bridge {
namespace {

struct Case {
  const char* name;
  const char* html;
  const char* text;
};

// Holds no state; it only ties the table below to the single test body, which runs once for each
// row.
class HtmlToText : public testing::TestWithParam<Case> {};

TEST_P(HtmlToText, Converts) {
  EXPECT_EQ(html_to_text(GetParam().html), GetParam().text) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToText,
    testing::Values(
        Case{"empty", "", ""},
        Case{"only tags", "<html><body><p></p><br/></body></html>", ""},
        Case{"two paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
        Case{"table cells side by side", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
        Case{"head dropped with nesting", "<head><title>T</title><style>s{}</style></head>body",
             "body"},
        Case{"script content dropped", "a<script>var x = 1;</script>b", "ab"},
        Case{"a < in a script swallows its closing tag", "a<script>1 < 2</script>b", "a"},
        Case{"stray closing style", "</style>text", "text"},
        Case{"self-closing script", "<script/>visible", "visible"},
        Case{"unclosed tag eats the rest", "a<b c d", "a"},
        Case{"comment removed", "<!-- note -->x", "x"},
        Case{"comment with > keeps its tail", "<!-- a > b -->x", "b -->x"},
        Case{"spaces kept, indentation trimmed", "  a   b  \n    c", "a   b\nc"},
        Case{"escaped tag fully decoded", "&amp;lt;b&amp;gt;", "<b>"},
        Case{"named reference stays", "caf&eacute;", "caf&eacute;"},
        Case{"nbsp between words", "a&nbsp;b", "a b"},
        Case{"escaped nbsp stays", "&amp;nbsp;", "&nbsp;"},
        Case{"quotes and apostrophes", "&quot;&#39;&apos;", "\"''"},
        Case{"other numeric reference stays", "&#233;", "&#233;"},
        Case{"blank runs collapse", "line1\n\n\n\nline2", "line1\n\nline2"},
        Case{"upper-case tags", "A<BR>B<P>C</P><DIV>D</DIV>", "A\nB\nC\n\nD"},
        Case{"white space inside a tag", "a< p >b", "a\nb"},
        Case{"br with slash", "a<br/>b<br />c", "a\nb\nc"},
        Case{"unicode lower-casing of the name", "a<L\xC4\xB0>b", "a\nb"},
        Case{"no-break space trimmed at line ends", "a\xC2\xA0\n\xC2\xA0" "b", "a\nb"},
        Case{"td is not a block", "<td>x</td><td>y</td>", "xy"},
        Case{"carriage returns and tabs trimmed", "\tone\r\ntwo\r\n", "one\ntwo"}),
    [](const testing::TestParamInfo<Case>& info) {
      // The description as an identifier: each run of other characters becomes one '_'.
      std::string id;
      for (const char* c = info.param.name; *c; ++c) {
        bool word = std::isalnum(static_cast<unsigned char>(*c));
        if (word)
          id += *c;
        else if (!id.empty() && id.back() != '_')
          id += '_';
      }
      if (!id.empty() && id.back() == '_') id.pop_back();
      return id;
    });

TEST(HtmlToTextLarge, LongTagAndLongTextStayLinear) {
  // A data URI of several megabytes inside one tag, and as visible text.
  std::string uri(8 * 1024 * 1024, 'A');
  // The 8 MiB string appears twice: inside the tag it must vanish, as text it must come back
  // whole. No time is asserted, so quadratic work would show only as a very slow test.
  std::string html = "<p><img src=\"data:image/png;base64," + uri + "\"></p><p>" + uri + "</p>";
  std::string text = html_to_text(html);
  EXPECT_EQ(text, uri);
}

}  // namespace
}  // namespace bridge
