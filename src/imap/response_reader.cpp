#include "imap/response_reader.h"

#include <array>
#include <optional>

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Honest data (a SEARCH of six-digit uids is 9 bytes of value per byte) stays
// well within this; the allowance covers small responses of short atoms.
constexpr size_t kValueBytesPerInputByte = 16;
constexpr size_t kValueAllowance = 1 << 20;
constexpr size_t kReserveAhead = 64u << 20;

// A literal read apart from the response's lines, and where in them it belongs.
struct FramedLiteral {
  size_t at;
  std::string bytes;
};
using FramedLiterals = std::vector<FramedLiteral>;

// The size of the literal announced at the end of a line ("{12}", "{12+}", "~{12}").
// nullopt: no literal; SIZE_MAX: a size too large to represent.
std::optional<size_t> trailing_literal(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  if (digits.size() > 18) return SIZE_MAX;
  size_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<size_t>(c - '0');
  return n;
}

// Appends up to `chunk` bytes from the source; the end of the stream is ConnectionLost.
ImapResult<size_t> append_from(const ByteSource& source, std::string& out, size_t chunk) {
  size_t old = out.size();
  out.resize(old + chunk);
  auto got = source(out.data() + old, chunk);
  out.resize(old + (got ? *got : 0));
  if (!got) return fail(got.error());
  if (*got == 0) return fail(ImapError::connection_lost());
  return *got;
}

class Cursor {
 public:
  // literals: the response's literals kept apart from s (see parse_framed), taken
  // in order; none when s holds them in place.
  Cursor(std::string_view s, size_t max_depth, FramedLiterals* literals = nullptr)
      : s_(s), max_depth_(max_depth), literals_(literals) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_spaces() {
    while (!at_end() && s_[i_] == ' ') ++i_;
  }
  std::string_view rest() const { return s_.substr(std::min(i_, s_.size())); }
  std::string_view word() {
    size_t start = i_;
    while (!at_end() && s_[i_] != ' ') ++i_;
    return s_.substr(start, i_ - start);
  }
  const std::string& error() const { return error_; }

  bool values(std::vector<ImapValue>& out) {
    for (;;) {
      skip_spaces();
      if (at_end()) return true;
      ImapValue v;
      if (!value(v, 0) || !charge(v)) return false;
      out.push_back(std::move(v));
    }
  }

  // The contents of "[...]" at the cursor, brackets nested inside included.
  bool bracketed(std::string& out) {
    size_t depth = 0;
    size_t start = i_;
    for (; !at_end(); ++i_) {
      if (s_[i_] == '[') ++depth;
      if (s_[i_] == ']' && --depth == 0) {
        out.assign(s_.substr(start + 1, i_ - start - 1));
        ++i_;
        return true;
      }
    }
    return fail_with("unterminated response code");
  }

 private:
  bool fail_with(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Parsed values may take only a small multiple of the bytes they came from:
  // a short atom costs far more as a value than on the wire ("1 " is 2 bytes,
  // its value 64), so a hostile response of them would multiply its size.
  bool charge(const ImapValue& v) {
    spent_ += sizeof(ImapValue) + v.text.size();
    size_t input = i_ + moved_literal_bytes_;
    if (spent_ > kValueBytesPerInputByte * input + kValueAllowance)
      return fail_with(fmt::format("more values than {} bytes of response can hold", input));
    return true;
  }

  bool value(ImapValue& v, size_t depth) {
    char c = peek();
    if (c == '(') return list(v, depth + 1);
    if (c == ')') return fail_with("unexpected \")\"");
    if (c == '"') return quoted(v);
    if (c == '{' || (c == '~' && i_ + 1 < s_.size() && s_[i_ + 1] == '{')) return literal(v);
    return atom(v);
  }

  bool list(ImapValue& v, size_t depth) {
    if (depth > max_depth_) return fail_with("lists nested too deeply");
    v.kind = ImapValue::Kind::List;
    ++i_;
    for (;;) {
      skip_spaces();
      if (at_end()) return fail_with("unterminated list");
      if (peek() == ')') {
        ++i_;
        return true;
      }
      ImapValue item;
      if (!value(item, depth) || !charge(item)) return false;
      v.items.push_back(std::move(item));
    }
  }

  bool quoted(ImapValue& v) {
    v.kind = ImapValue::Kind::String;
    ++i_;
    for (; !at_end(); ++i_) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\r' || c == '\n') break;
      if (c == '\\') {
        if (++i_ >= s_.size()) break;
        c = s_[i_];
      }
      v.text += c;
    }
    return fail_with("unterminated quoted string");
  }

  bool literal(ImapValue& v) {
    if (peek() == '~') ++i_;
    ++i_;
    size_t n = 0;
    size_t digits = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9' && digits < 19) {
      n = n * 10 + static_cast<size_t>(peek() - '0');
      ++i_;
      ++digits;
    }
    if (!at_end() && peek() == '+') ++i_;
    if (digits == 0 || at_end() || peek() != '}') return fail_with("malformed literal");
    ++i_;
    if (s_.substr(i_, 2) != "\r\n") return fail_with("literal not at the end of a line");
    i_ += 2;
    v.kind = ImapValue::Kind::String;
    if (literals_) {
      // Moved, not copied: a literal may be a whole message.
      FramedLiteral* next = next_literal_ < literals_->size() ? &(*literals_)[next_literal_] : nullptr;
      if (!next || next->bytes.size() != n) return fail_with("truncated literal");
      v.text = std::move(next->bytes);
      moved_literal_bytes_ += n;
      ++next_literal_;
      return true;
    }
    if (s_.size() - i_ < n) return fail_with("truncated literal");
    v.text.assign(s_.substr(i_, n));
    i_ += n;
    return true;
  }

  // Atoms run to a space, parenthesis, quote or line end; "[...]" inside them
  // (fetch items such as BODY[HEADER.FIELDS (TO CC)]) may hold any of these.
  bool atom(ImapValue& v) {
    size_t start = i_;
    size_t brackets = 0;
    for (; !at_end(); ++i_) {
      char c = s_[i_];
      if (c == '\r' || c == '\n') break;
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"')) break;
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
    }
    if (brackets > 0) return fail_with("unterminated \"[\" in an atom");
    if (i_ == start) return fail_with(fmt::format("unexpected byte 0x{:02x}", static_cast<unsigned char>(s_[i_])));
    v.text.assign(s_.substr(start, i_ - start));
    v.kind = ascii_iequals(v.text, "NIL") ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
    if (v.kind == ImapValue::Kind::Nil) v.text.clear();
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  size_t max_depth_;
  size_t spent_ = 0;  // bytes of the values parsed so far
  FramedLiterals* literals_;
  size_t next_literal_ = 0;
  size_t moved_literal_bytes_ = 0;  // input bytes that came as literals, not in s_
  std::string error_;
};

std::optional<ImapStatus> status_word(std::string_view w) {
  if (ascii_iequals(w, "OK")) return ImapStatus::Ok;
  if (ascii_iequals(w, "NO")) return ImapStatus::No;
  if (ascii_iequals(w, "BAD")) return ImapStatus::Bad;
  if (ascii_iequals(w, "PREAUTH")) return ImapStatus::Preauth;
  if (ascii_iequals(w, "BYE")) return ImapStatus::Bye;
  return std::nullopt;
}

ImapResponse unreadable(std::string why, std::string tag = {}) {
  ImapResponse r;
  r.kind = ImapResponse::Kind::Unreadable;
  r.text = std::move(why);
  r.tag = std::move(tag);
  return r;
}

// After the status word: an optional [code], then the text.
ImapResponse status_rest(Cursor& c, ImapResponse r) {
  if (!c.at_end() && c.peek() == ' ') c.skip_spaces();
  if (!c.at_end() && c.peek() == '[') {
    if (!c.bracketed(r.code)) return unreadable(c.error(), r.tag);
    c.skip_spaces();
  }
  r.text.assign(c.rest());
  return r;
}

}  // namespace

bool parse_values(std::string_view text, std::vector<ImapValue>& out, size_t max_depth) {
  Cursor c(text, max_depth);
  return c.values(out);
}

ImapResponse parse_response(std::string_view raw, size_t max_depth) {
  if (raw.empty()) return unreadable("empty line");
  Cursor c(raw, max_depth);
  if (raw[0] == '+') {
    ImapResponse r;
    r.kind = ImapResponse::Kind::Continuation;
    r.text.assign(raw.substr(raw.size() > 1 && raw[1] == ' ' ? 2 : 1));
    return r;
  }
  if (raw[0] == '*') {
    if (raw.size() < 2 || raw[1] != ' ') return unreadable("\"*\" not followed by a space");
    Cursor body(raw.substr(2), max_depth);
    body.skip_spaces();
    Cursor probe = body;
    if (auto status = status_word(probe.word())) {
      ImapResponse r;
      r.status = status;
      return status_rest(probe, std::move(r));
    }
    ImapResponse r;
    if (!body.values(r.data)) return unreadable(body.error());
    if (r.data.empty()) return unreadable("untagged response without data");
    return r;
  }
  std::string tag(c.word());
  if (tag.empty()) return unreadable("line starts with a space");
  c.skip_spaces();
  auto status = status_word(c.word());
  if (!status || *status == ImapStatus::Preauth || *status == ImapStatus::Bye)
    return unreadable("tagged response without OK, NO or BAD", tag);
  ImapResponse r;
  r.kind = ImapResponse::Kind::Tagged;
  r.tag = std::move(tag);
  r.status = status;
  return status_rest(c, std::move(r));
}

namespace {

// A response whose literals the reader kept apart from its lines. Untagged data
// takes them over by move; any other response (whose text would hold them) is
// joined again and read as one text.
ImapResponse parse_framed(std::string_view raw, FramedLiterals& literals, size_t max_depth) {
  if (literals.empty()) return parse_response(raw, max_depth);
  if (raw.size() > 2 && raw.substr(0, 2) == "* ") {
    Cursor body(raw.substr(2), max_depth, &literals);
    body.skip_spaces();
    Cursor probe = body;
    if (!status_word(probe.word())) {
      ImapResponse r;
      if (!body.values(r.data)) return unreadable(body.error());
      return r;
    }
  }
  std::string joined;
  size_t from = 0;
  for (const auto& literal : literals) {
    joined.append(raw.substr(from, literal.at - from)).append(literal.bytes);
    from = literal.at;
  }
  joined.append(raw.substr(from));
  return parse_response(joined, max_depth);
}

}  // namespace

void ResponseReader::discard_buffered() {
  buf_.clear();
  pos_ = 0;
}

ImapResult<void> ResponseReader::fill(const ByteSource& source) {
  if (pos_ > 0 && pos_ == buf_.size()) discard_buffered();
  TRY(size_t got, append_from(source, buf_, kReadChunk));
  (void)got;
  return {};
}

ImapResult<void> ResponseReader::read_literal(const ByteSource& source, size_t n, std::string& out) {
  // Reserved once and appended to, never cleared first: a literal may be a whole
  // message of many megabytes. A size the server only announced reserves at most
  // kReserveAhead; a longer literal grows as it arrives.
  out.reserve(std::min(n, kReserveAhead));
  size_t from_buffer = std::min(n, buffered());
  out.append(buf_, pos_, from_buffer);
  pos_ += from_buffer;
  std::array<char, 64 * 1024> chunk;
  while (out.size() < n) {
    auto got = source(chunk.data(), std::min(chunk.size(), n - out.size()));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(ImapError::connection_lost());
    out.append(chunk.data(), *got);
  }
  return {};
}

ImapResult<ImapResponse> ResponseReader::next(const ByteSource& source) {
  std::string raw;
  FramedLiterals literals;
  size_t total = 0;  // raw and the literals
  size_t scan = pos_;
  for (;;) {
    size_t lf;
    while ((lf = buf_.find('\n', scan)) == std::string::npos) {
      if (buffered() > limits_.max_line)
        return fail(ImapError::parse(fmt::format("line longer than {} bytes", limits_.max_line)));
      scan = buf_.size();
      size_t consumed = pos_;
      // Keep the buffer from growing by what earlier responses used.
      if (consumed > 0) {
        buf_.erase(0, consumed);
        scan -= consumed;
        pos_ = 0;
      }
      TRY_STATUS(fill(source));
    }
    std::string_view line(buf_.data() + pos_, lf - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limits_.max_line)
      return fail(ImapError::parse(fmt::format("line longer than {} bytes", limits_.max_line)));
    if (total + line.size() > limits_.max_response)
      return fail(ImapError::parse(fmt::format("response longer than {} bytes", limits_.max_response)));
    raw.append(line);
    total += line.size();
    auto literal = trailing_literal(line);
    pos_ = lf + 1;
    scan = pos_;
    if (!literal) break;
    if (*literal > limits_.max_literal)
      return fail(ImapError::parse(fmt::format("literal larger than {} bytes", limits_.max_literal)));
    if (total + *literal > limits_.max_response)
      return fail(ImapError::parse(fmt::format("response longer than {} bytes", limits_.max_response)));
    raw.append("\r\n");
    total += 2 + *literal;
    literals.push_back({raw.size(), {}});
    TRY_STATUS(read_literal(source, *literal, literals.back().bytes));
    scan = pos_;
  }
  return parse_framed(raw, literals, limits_.max_depth);
}

}  // namespace bridge
