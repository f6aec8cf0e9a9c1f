// Allocation-free counterparts of the text rules, for texts that may be
// megabytes long (message bodies, converted HTML).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bridge {

// The text without Unicode White_Space at either end (a view into it).
std::string_view trim_view(std::string_view text);
// The text without Unicode White_Space at its end.
std::string_view trim_end_view(std::string_view text);

// Splits at line feeds; a line that is only white space is blank and of each
// run of blank lines one empty line is kept; other lines lose their trailing
// white space, and their leading white space too unless keep_indentation.
// The lines are joined with "\n" and the whole is trimmed.
std::string tidy_text_lines(std::string_view text, bool keep_indentation);

// The first max_chars Unicode scalar values of valid UTF-8 text; sets
// *truncated when characters were left out.
std::string_view utf8_prefix(std::string_view text, size_t max_chars, bool* truncated);

}  // namespace bridge
