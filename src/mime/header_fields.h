// Splitting a header block into its fields as GMime's parser splits the
// top-level header of a message, for the plain blocks that mail servers send
// (RFC822.HEADER, HEADER.FIELDS data), without building a message: a listing
// reads hundreds of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Views into the block.
struct HeaderField {
  std::string_view name;       // as written, without the blanks before the colon
  std::string_view raw_value;  // after the colon: folded lines and line ends included
};

// The fields in order (views into the block), leaving out those named Content-* as the parser leaves
// them off a message's header. None when the block is empty or not plain, where the
// parser's finer rules would apply: a NUL byte or a carriage return that does
// not end a line, a line that is neither a field ("name:", the name without
// blanks or control characters, blanks allowed before the colon) nor the
// continuation of one, a name and colon longer than 998 bytes (the parser
// fails on those beyond its read size), a first line that continues nothing or is an mbox
// "From " line, or a last line without its line end. The block ends at its
// first empty line; what follows is not read.
std::optional<std::vector<HeaderField>> split_plain_header_block(std::string_view block);

}  // namespace bridge
