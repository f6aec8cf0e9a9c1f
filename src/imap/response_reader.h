// Reads IMAP responses from a byte source: frames each one (its line and any
// literals, read in large chunks), then parses it into an ImapResponse.
// Memory stays bounded by ReaderLimits; input beyond them is a parse error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "imap/imap_error.h"
#include "imap/response.h"

namespace bridge {

struct ReaderLimits {
  size_t max_line = 64u << 20;       // one line between literals
  size_t max_literal = 512u << 20;   // one literal
  size_t max_response = 768u << 20;  // a whole response, literals included
  size_t max_depth = 64;             // nesting of parenthesised lists
};

// Reads up to `size` bytes into `buf`; 0 means the stream ended.
using ByteSource = std::function<ImapResult<size_t>(char* buf, size_t size)>;

class ResponseReader {
 public:
  explicit ResponseReader(ReaderLimits limits = {}) : limits_(limits) {}

  // The next response. Errors: ConnectionLost when the stream ends (also inside a
  // response), the source's own errors, and Parse when the framing is broken or a
  // limit is passed; after any of them the stream is out of step and must be dropped.
  // A response that is framed but not understood comes back as Kind::Unreadable,
  // and the stream is still in step.
  ImapResult<ImapResponse> next(const ByteSource& source);

  // Forgets bytes already read but not yet used (after STARTTLS they are not trusted).
  void discard_buffered();
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  ImapResult<void> fill(const ByteSource& source);
  ImapResult<void> read_literal(const ByteSource& source, size_t n, std::string& out);

  ReaderLimits limits_;
  std::string buf_;
  size_t pos_ = 0;
};

// Parses one framed response (lines joined by CRLF with their literals, without the
// final CRLF). Never fails: what it cannot read is Kind::Unreadable.
ImapResponse parse_response(std::string_view raw, size_t max_depth = 64);

// Tokenises server data (a response code's contents, for example) into values;
// false when it cannot be read.
bool parse_values(std::string_view text, std::vector<ImapValue>& out, size_t max_depth = 64);

}  // namespace bridge
