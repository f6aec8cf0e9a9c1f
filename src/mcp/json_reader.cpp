/*
 * Parses one JSON text into a value by recursive descent and describes a failure with its line and
 * column. The first byte of a value decides which method reads it; arrays and objects call back
 * into the same method for their elements. All methods share one forward-moving index, and each
 * returns false as soon as a step fails, so the first recorded error is the one reported. Integers
 * are built digit by digit, while floats are converted from the original number text once its
 * grammar has been checked.
 */
#include "mcp/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

// The reader keeps only a pointer to the text of an error, so these must remain constants of
// static lifetime.
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Takes an int so that the end marker -1 can be passed in as well; it is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Would a * 10 + b exceed max?
template <class T>
bool overflows(T a, T b, T max) {
  // The test runs before the multiplication, so nothing wraps. With the int32 maximum 2147483647,
  // a = 214748364 accepts b = 7 and refuses b = 8.
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// A recursive-descent reader over a byte slice. Errors are recorded with the
// offset they point at; every parse function returns false once one is set.
// Two positions are reported: `error` at the last byte consumed, `peek_error`
// at the byte looked at but not consumed (capped at the end of the text).
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool document(json& out) {
    if (!value(out)) return false;
    if (skip_white_space() != kEnd) return peek_error(kTrailingCharacters);
    return true;
  }

  std::string error_text() const {
    // Columns count bytes, not characters, from the last newline before the error. A text that
    // ends right after a newline therefore reports column 0 of the new line.
    size_t line_start = 0;
    size_t line = 1;
    for (size_t i = 0; i < error_at_; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format("{} at line {} column {}", what_, line, error_at_ - line_start);
  }

 private:
  // Lies outside 0 to 255, so a real NUL byte in the text is not mistaken for the end. For the
  // same reason bytes are cast to unsigned char before they become int; otherwise 0xFF could read
  // as -1.
  static constexpr int kEnd = -1;

  int peek() const { return index_ < s_.size() ? static_cast<unsigned char>(s_[index_]) : kEnd; }
  // For the number methods, where the end of the text and any other non-digit both simply stop a
  // run of digits.
  int peek_or_null() const { return index_ < s_.size() ? peek() : 0; }
  void eat() { ++index_; }
  int next() { return index_ < s_.size() ? static_cast<unsigned char>(s_[index_++]) : kEnd; }

  bool error(const char* what) {
    what_ = what;
    // The index equals the number of bytes consumed, which is also the one-based position of the
    // last of them.
    error_at_ = index_;
    return false;
  }
  bool peek_error(const char* what) {
    what_ = what;
    error_at_ = std::min(s_.size(), index_ + 1);
    return false;
  }

  int skip_white_space() {
    for (;;) {
      int c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      eat();
    }
  }

  bool value(json& out) {
    int c = skip_white_space();
    switch (c) {
      case kEnd:
        return peek_error(kEofValue);
      case 'n':
        eat();
        out = nullptr;
        return ident("ull");
      case 't':
        eat();
        out = true;
        return ident("rue");
      case 'f':
        eat();
        out = false;
        return ident("alse");
      case '-':
        // Marked at the sign, not at the first digit, because the float conversion reads the text
        // again from here and needs the minus.
        number_start_ = index_;
        eat();
        return integer(false, out);
      case '"': {
        eat();
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
      case '{': {
        // Bounds the recursion, and with it the stack use. The counter starts one above the limit,
        // so kMaxJsonDepth nested brackets pass and the next one is refused.
        if (--remaining_depth_ == 0) return peek_error(kRecursionLimit);
        eat();
        bool ok = c == '[' ? array(out) : object(out);
        // Given back on leaving, so the limit applies to nesting and not to the total number of
        // arrays and objects.
        ++remaining_depth_;
        return ok;
      }
      default:
        if (is_digit(c)) {
          number_start_ = index_;
          return integer(true, out);
        }
        return peek_error(kExpectedValue);
    }
  }

  bool ident(std::string_view rest) {
    // Bytes are consumed before they are compared, so the error points at the wrong letter itself.
    // What follows the word is left to the caller: "nullx" fails there on the x.
    for (char expected : rest) {
      int c = next();
      if (c == kEnd) return error(kEofValue);
      if (c != static_cast<unsigned char>(expected)) return error(kExpectedIdent);
    }
    return true;
  }

  // Between two elements: a comma, then anything but the closing bracket.
  bool comma(char close, const char* missing_comma) {
    if (peek() != ',') return peek_error(missing_comma);
    eat();
    // White space after the comma is skipped here, so on success the index stands on the first
    // byte of the next element; object() relies on this when it peeks for the quote of a key.
    int d = skip_white_space();
    if (d == close) return peek_error(kTrailingComma);
    if (d == kEnd) return peek_error(kEofValue);
    return true;
  }

  bool array(json& out) {
    out = json::array();
    for (bool first = true;; first = false) {
      int c = skip_white_space();
      if (c == kEnd) return peek_error(kEofList);
      if (c == ']') {
        eat();
        return true;
      }
      // The first round skips the comma check, so "[]" is accepted, while "[,1]" fails in value()
      // on the comma.
      if (!first && !comma(']', kExpectedListCommaOrEnd)) return false;
      json element;
      if (!value(element)) return false;
      out.push_back(std::move(element));
    }
  }

  bool object(json& out) {
    out = json::object();
    for (bool first = true;; first = false) {
      int c = skip_white_space();
      if (c == kEnd) return peek_error(kEofObject);
      if (c == '}') {
        eat();
        return true;
      }
      if (!first && !comma('}', kExpectedObjectCommaOrEnd)) return false;
      if (peek() != '"') return peek_error(kKeyMustBeString);
      eat();
      std::string key;
      if (!string(key)) return false;
      int colon = skip_white_space();
      if (colon == kEnd) return peek_error(kEofObject);
      if (colon != ':') return peek_error(kExpectedColon);
      eat();
      json member;
      if (!value(member)) return false;
      // A key that occurs twice is assigned twice, so the later value replaces the earlier one.
      out[key] = std::move(member);
    }
  }

  // After the opening quote, up to and including the closing one.
  bool string(std::string& out) {
    // Plain bytes are copied in runs, and start marks the first byte not yet copied. For a\nb the
    // run "a" is appended, escape() adds the newline, start moves behind the escape, and "b" is
    // the next run.
    size_t start = index_;
    for (;;) {
      while (index_ < s_.size()) {
        // Without the unsigned cast, bytes of multi-byte UTF-8 characters could be negative and
        // pass for control characters.
        auto b = static_cast<unsigned char>(s_[index_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++index_;
      }
      if (index_ == s_.size()) return error(kEofString);
      char b = s_[index_];
      out.append(s_.substr(start, index_ - start));
      ++index_;
      if (b == '"') return true;
      if (b != '\\') return error(kControlCharacter);
      if (!escape(out)) return false;
      start = index_;
    }
  }

  bool escape(std::string& out) {
    int c = next();
    switch (c) {
      case kEnd: return error(kEofString);
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return unicode_escape(out);
      default: return error(kInvalidEscape);
    }
  }

  // After "\u": a BMP character, or a surrogate pair written as two escapes.
  bool unicode_escape(std::string& out) {
    uint16_t first;
    if (!hex_escape(first)) return false;
    // A low surrogate is only valid as the second half of a pair, so it is refused before the test
    // for ordinary characters, which would otherwise let it through.
    if (first >= 0xDC00 && first <= 0xDFFF) return error(kLoneLeadingSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      int c = peek();
      if (c == kEnd) return error(kEofString);
      eat();
      if (c != expected) return error(kUnexpectedEndOfHexEscape);
    }
    uint16_t second;
    if (!hex_escape(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return error(kLoneLeadingSurrogate);
    // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    append_utf8(out, 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00));
    return true;
  }

  // Four hex digits, all consumed before they are checked.
  bool hex_escape(uint16_t& out) {
    // The index never passes the size, so this subtraction cannot wrap. With too few bytes left it
    // jumps to the end, and the error points there.
    if (s_.size() - index_ < 4) {
      index_ = s_.size();
      return error(kEofString);
    }
    int v = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(static_cast<unsigned char>(s_[index_ + i]));
      valid = valid && h >= 0;
      // A bad digit counts as 0 to keep the loop simple; the value is discarded below in that
      // case.
      v = v * 16 + (h < 0 ? 0 : h);
    }
    index_ += 4;
    if (!valid) return error(kInvalidEscape);
    out = static_cast<uint16_t>(v);
    return true;
  }

  // The sign, if any, has been consumed. Integers stay exact while they fit
  // 64 bits; beyond that the value becomes a float.
  bool integer(bool positive, json& out) {
    int c = next();
    if (c == kEnd) return error(kEofValue);
    if (c == '0') {
      // JSON allows no leading zeros, so "01" is refused here, while "0", "0.5" and "0e1" go on.
      if (is_digit(peek_or_null())) return peek_error(kInvalidNumber);
      return number(positive, 0, out);
    }
    if (!is_digit(c)) return error(kInvalidNumber);
    uint64_t significand = static_cast<uint64_t>(c - '0');
    for (;;) {
      int d = peek_or_null();
      if (!is_digit(d)) return number(positive, significand, out);
      auto digit = static_cast<uint64_t>(d - '0');
      // 18446744073709551615 still fits and stays exact; with 6 as its last digit it takes this
      // path. The digits left are only skipped, since the conversion starts over from
      // number_start_.
      if (overflows(significand, digit, std::numeric_limits<uint64_t>::max())) {
        while (is_digit(peek_or_null())) eat();
        return fraction_and_exponent(out);
      }
      eat();
      significand = significand * 10 + digit;
    }
  }

  bool number(bool positive, uint64_t significand, json& out) {
    int c = peek_or_null();
    if (c == '.' || c == 'e' || c == 'E') return fraction_and_exponent(out);
    if (positive) {
      out = significand;
      return true;
    }
    // Two's complement negation; a magnitude above 2^63, and -0, become floats.
    auto negated = static_cast<int64_t>(~significand + 1);
    // A magnitude of 5 becomes -5, and 2^63 becomes the smallest int64; both stay integers. 2^63 +
    // 1 wraps to a positive number and 0 stays 0, so one test finds both cases that need a float.
    if (negated >= 0)
      out = -static_cast<double>(significand);
    else
      out = negated;
    return true;
  }

  // After the integer digits: the fraction and the exponent, each optional,
  // then the whole number text converted as a float.
  bool fraction_and_exponent(json& out) {
    if (peek_or_null() == '.') {
      eat();
      // A digit must follow the point. The plain peek() tells a text that ends after "1." from one
      // that goes on with something else, as in "1.x".
      if (!is_digit(peek_or_null())) return peek_error(peek() == kEnd ? kEofValue : kInvalidNumber);
      while (is_digit(peek_or_null())) eat();
    }
    int c = peek_or_null();
    if (c == 'e' || c == 'E') {
      size_t mantissa_end = index_;
      eat();
      bool positive_exp = true;
      int sign = peek_or_null();
      if (sign == '+' || sign == '-') {
        eat();
        positive_exp = sign == '+';
      }
      c = next();
      if (c == kEnd) return error(kEofValue);
      if (!is_digit(c)) return error(kInvalidNumber);
      // The exponent is added up only to see whether it fits 32 bits, which decimal_magnitude()
      // requires; its value is not used in the conversion.
      int32_t exp = c - '0';
      for (int d = peek_or_null(); is_digit(d); d = peek_or_null()) {
        eat();
        int32_t digit = d - '0';
        if (overflows(exp, digit, std::numeric_limits<int32_t>::max())) {
          // An exponent this large is infinity or zero; infinity is refused where it is seen.
          std::string_view mantissa = s_.substr(number_start_, mantissa_end - number_start_);
          // Zero times any power of ten is zero, so "0.0e99999999999" is accepted, as is
          // "1e-99999999999"; "1e99999999999" is refused.
          bool zero = mantissa.find_first_of("123456789") == std::string_view::npos;
          if (!zero && positive_exp) return error(kNumberOutOfRange);
          while (is_digit(peek_or_null())) eat();
          out = mantissa.front() == '-' ? -0.0 : 0.0;
          return true;
        }
        exp = exp * 10 + digit;
      }
    }
    double f;
    if (!to_double(s_.substr(number_start_, index_ - number_start_), f)) return error(kNumberOutOfRange);
    out = f;
    return true;
  }

  // The correctly rounded double of a number text the reader has checked. A
  // magnitude beyond the largest double is refused; one below the smallest
  // becomes zero of its sign.
  static bool to_double(std::string_view text, double& out) {
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and accepts a leading minus. It reports too large and too
    // small with the same code and leaves out unset, so the two must be told apart here.
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec == std::errc()) return true;
    bool negative = text.front() == '-';
    // Out of range with a negative power of ten can only mean too small: 1e-400 becomes zero,
    // while 1e400 has magnitude 400 and is refused.
    if (ec == std::errc::result_out_of_range && decimal_magnitude(text) < 0) {
      out = negative ? -0.0 : 0.0;
      return true;
    }
    return false;
  }

  // The power of ten of the first significant digit (1e5 and 100000 give 5,
  // 0.02 gives -2); the number is not zero and its exponent fits 32 bits.
  static int64_t decimal_magnitude(std::string_view text) {
    size_t i = text.front() == '-' ? 1 : 0;
    // Starts at -1 so that the first significant digit before the point brings it to 0, and
    // further digits raise it by one each.
    int64_t magnitude = -1;
    bool seen = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      seen = seen || text[i] != '0';
      if (seen) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && is_digit(text[i]); ++i) {
        // Each zero between the point and the first significant digit lowers the power: 0.02 goes
        // from -1 to -2 and stays there at the 2.
        if (!seen && text[i] == '0') --magnitude;
        seen = seen || text[i] != '0';
      }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool negative_exp = text[i] == '-';
      if (text[i] == '+' || text[i] == '-') ++i;
      int64_t exp = 0;
      for (; i < text.size(); ++i) exp = exp * 10 + (text[i] - '0');
      // The exponent shifts the result: 0.02e5 gives -2 + 5 = 3, matching 2000. With a 32-bit
      // exponent the 64-bit sum cannot overflow.
      magnitude += negative_exp ? -exp : exp;
    }
    return magnitude;
  }

  std::string_view s_;
  // Offset of the next unread byte, at most the size of the text.
  size_t index_ = 0;
  size_t number_start_ = 0;
  int remaining_depth_ = kMaxJsonDepth + 1;
  const char* what_ = "";
  size_t error_at_ = 0;
};

}  // namespace

Result<json> read_json(std::string_view text) {
  Reader reader(text);
  json value;
  if (!reader.document(value)) return fail(reader.error_text());
  return value;
}

}  // namespace bridge
