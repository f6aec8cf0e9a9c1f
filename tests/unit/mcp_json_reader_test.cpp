/*
 * Pins down how read_json reads JSON text: the exact wording and position of its errors, the kind
 * each number gets, float rounding, escapes and the nesting limit. Tables of fixed inputs cover
 * the known cases, and two randomised tests compare the reader with printf's output and with
 * nlohmann's parser. Both use constant seeds, so a failure comes back on the next run. Values are
 * written out with dump_compact where plain equality would hide a difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>

#include "mcp/json_reader.h"

namespace bridge {
namespace {

// Text that is wrongly accepted comes back as "<ok: ...>", which equals no expected error, so the
// failure message shows what was read.
std::string error_of(std::string_view text) {
  auto r = read_json(text);
  return r.ok() ? "<ok: " + dump_compact(*r) + ">" : r.error();
}

TEST(JsonReader, DescribesEachFaultWhereReadingStopped) {
  struct Case {
    // A std::string and not a char pointer, because one row holds a zero byte and must give its
    // length of 4 explicitly.
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1x]", "expected `,` or `]` at line 1 column 3"},
      {"[\"\xC3\xA9\" 1]", "expected `,` or `]` at line 1 column 7"},  // columns count bytes
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[tx]", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,\xC2\xA0" "2]", "expected value at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0\"", 4), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"id":3,"method":"ping"}junk)", "trailing characters at line 1 column 25"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {"[\n1\n2]", "expected `,` or `]` at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(JsonReader, AcceptsNestingUpToTheLimit) {
  // The limit itself is still accepted. The table above shows the 128th bracket refused, so the
  // limit is 127.
  std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(read_json(deep).ok());
  std::string objects;
  // Objects count towards the same limit as arrays, while the innermost 1 adds no level.
  for (int i = 0; i < kMaxJsonDepth; ++i) objects += R"({"a":)";
  objects += '1';
  objects.append(kMaxJsonDepth, '}');
  EXPECT_TRUE(read_json(objects).ok());
  // The object takes one level, so the last of the 127 opening brackets is one too many. It stands
  // at column 5 + 127 = 132, after the five bytes of {"a":.
  EXPECT_EQ(error_of(std::string(R"({"a":)").append(deep).append("}")), "recursion limit exceeded at line 1 column 132");
}

TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    json::value_t kind;
    std::string written;  // empty: only the kind is checked
  };
  // Whole numbers stay exact as far as 64 bits reach, and one step beyond either end they turn
  // into floats. -0 is a float because no integer can keep its sign. A point or an exponent makes
  // a float even of a whole value, which is why a tool limit of 20.0 is not taken as a number. Too
  // small a value becomes zero, whereas too large a one is an error.
  const Case cases[] = {
      {"0", json::value_t::number_unsigned, "0"},
      {"7", json::value_t::number_unsigned, "7"},
      {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
      {"-1", json::value_t::number_integer, "-1"},
      {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", json::value_t::number_float, ""},
      {"18446744073709551616", json::value_t::number_float, ""},
      {"-0", json::value_t::number_float, "-0.0"},
      {"1.5", json::value_t::number_float, "1.5"},
      {"20.0", json::value_t::number_float, "20.0"},
      {"1e2", json::value_t::number_float, "100.0"},
      {"2.5E-3", json::value_t::number_float, "0.0025"},
      {"1e-400", json::value_t::number_float, "0.0"},
      {"0e99999999999", json::value_t::number_float, "0.0"},
  };
  for (const auto& c : cases) {
    auto r = read_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    // The kind is compared separately because nlohmann treats 20 and 20.0 as equal.
    EXPECT_EQ(r->type(), c.kind) << c.text;
    if (!c.written.empty()) {
      EXPECT_EQ(dump_compact(*r), c.written) << c.text;
    }
  }
}

double float_of(const std::string& text) {
  auto r = read_json(text);
  EXPECT_TRUE(r.ok() && r->is_number_float()) << text << ": " << (r.ok() ? dump_compact(*r) : r.error());
  // NaN equals nothing, not even itself, so the caller's comparison fails as well.
  return r.ok() && r->is_number_float() ? r->get<double>() : std::nan("");
}

// Scaling by a power of ten rounded about every third double to a neighbour
// and refused the largest ones; every number must read as its nearest double.
TEST(JsonReader, FloatsAreCorrectlyRounded) {
  // This lies above the greatest double but less than half a step, so it rounds down to it. With a
  // last digit of 9, as below, it is past the halfway point and out of range.
  EXPECT_EQ(float_of("1.7976931348623158e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(float_of("-1.7976931348623157e308"), -std::numeric_limits<double>::max());
  EXPECT_EQ(error_of("1.7976931348623159e308"), "number out of range at line 1 column 22");
  EXPECT_EQ(float_of("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(float_of("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(float_of("0.1"), 0.1);
  EXPECT_EQ(float_of("123456789012345678901234567890"), 1.2345678901234568e29);
  // 9007199254740993 is 2^53 + 1, exactly halfway between the doubles 2^53 and 2^53 + 2.
  EXPECT_EQ(float_of("9007199254740993.0"), 9007199254740992.0);  // the tie goes to even
  // Compared as text, since -0.0 == 0.0 would hide a lost sign.
  EXPECT_EQ(dump_compact(*read_json("-1e-400")), "-0.0");

  std::mt19937_64 random(20250603);
  int wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    // Random bits, not random values, reach the whole exponent range, subnormal numbers included.
    uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaN have no JSON form.
    if (!std::isfinite(d)) continue;
    char text[40];
    // Seventeen significant digits identify a double uniquely, so a correct reader must return
    // exactly d.
    std::snprintf(text, sizeof text, "%.17g", d);
    auto r = read_json(text);
    if (!r.ok() || r->get<double>() != d) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(JsonReader, StringsObjectsAndWhiteSpace) {
  auto r = read_json(" {\"b\" : [true,false,null] ,\t\"a\":\"x\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\","
                     "\"a\":\"last\"}\r\n");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["a"], "last");  // a repeated name keeps its last value
  EXPECT_EQ((*r)["b"], json::parse("[true,false,null]"));
  // The escapes are checked again in a string of their own, because the repeated name above
  // replaced the value that held them.
  auto s = read_json(R"("x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(s.ok());
  // The pair d83d de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the last four
  // bytes in UTF-8.
  EXPECT_EQ(s->get<std::string>(), "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

// Random token soup: the reader must agree with nlohmann's own strict parser
// on what is JSON, never crash, report a column inside the text, and read back
// what it wrote.
TEST(JsonReader, AgreesWithAStrictParserOnRandomInput) {
  // Broken pieces are mixed with whole ones, so that they can join into surrogate escapes, numbers
  // or cut-off words.
  const char* tokens[] = {"[", "]", "{", "}", ",", ":", " ", "\"a\"", "\"", "\\", "\\u",
                          "d800", "dc00", "00e9", "1", "0", "-", ".", "e", "+", "9", "true",
                          "nul", "null", "x", "\t", "\"k\":"};
  // The standard fixes the output of mt19937, so the same texts are built on every platform.
  std::mt19937 rng(12345);
  // The line is fixed at 1 because no token contains a newline.
  const std::regex shape(R"(^[^\n]+ at line 1 column (\d+)$)");
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 12) + 1;
    for (int i = 0; i < n; ++i) text += tokens[rng() % std::size(tokens)];
    auto r = read_json(text);
    ASSERT_EQ(r.ok(), json::accept(text)) << text << " -> " << (r.ok() ? "ok" : r.error());
    if (r.ok()) {
      auto again = read_json(dump_compact(*r));
      ASSERT_TRUE(again.ok()) << text;
      EXPECT_EQ(*again, *r) << text;
    } else {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(r.error(), m, shape)) << r.error();
      EXPECT_LE(std::stoul(m[1]), text.size()) << text;
    }
  }
}

}  // namespace
}  // namespace bridge
