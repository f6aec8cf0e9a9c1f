/*
 * Checks the path from a raw command line to usable values: splitting a Windows line into
 * arguments, parsing those into a command and options, and reading options as numbers, uid lists
 * or file contents. The accessor tests parse a short argument list first and then query the
 * result, so they depend on the parser's rules too. Exact error texts are compared, including how
 * control characters in them are shown. The last tests cover the text helpers for replacing,
 * encoding, quoting, trimming and case.
 */
#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "cli/run.h"
#include "cli/windows_args.h"
#include "core/text.h"
#include "test_db.h"
#include "test_platform.h"

#include <fstream>
#include <tuple>

#include "fmt/format.h"

namespace bridge {
namespace {

using Args = std::vector<std::string>;

// The program name is dropped from each result. Before a quote, backslashes count in pairs: four
// give two and the quote opens a quoted part, three give one and the quote is literal. Elsewhere
// they stand for themselves. A doubled quote inside quotes yields one quote, and "" alone is an
// empty argument.
TEST(WindowsArgs, SplitsByRuntimeRules) {
  struct Case {
    std::string line;
    Args expected;
  };
  const Case cases[] = {
      {"", {}},
      {"prog", {}},
      {"\"C:\\Program Files\\p.exe\" a b", {"a", "b"}},
      {"p \"two words\" x", {"two words", "x"}},
      {"p a\\\"b", {"a\"b"}},
      {"p \\\\\\\\\"x y\"", {"\\\\x y"}},
      {"p a\\\\b", {"a\\\\b"}},
      {"p \"\" x \"\"", {"", "x", ""}},
      {"p \"a\"\"b\" c", {"a\"b", "c"}},
      {"p\t a\t\tb ", {"a", "b"}},
      {"p \\\\\\\"a", {"\\\"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_command_line(c.line), c.expected) << c.line;
}

TEST(WindowsArgs, WideCommandLineBecomesUtf8) {
  auto args = split_windows_command_line(u"prog.exe caf\u00e9 \"a b\" \U0001F511");
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(*args, (std::vector<std::string>{"caf\xc3\xa9", "a b", "\xf0\x9f\x94\x91"}));
  // An unpaired surrogate, high or low, cannot become UTF-8.
  for (char16_t unit : {u'\xd83d', u'\xdd11'}) {
    std::u16string line = u"prog.exe ok x";
    // Inserting before the last character puts the surrogate at the start of the second argument;
    // the count in the message leaves out the program name.
    line.insert(line.size() - 1, 1, unit);
    auto bad = split_windows_command_line(line);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "argument 2 is not valid Unicode (it holds an unpaired UTF-16 surrogate): "
              "\"\xef\xbf\xbdx\"");
  }
}

// An option before the command does not hide it. Repeated options keep their order and their
// commas, --subject accepts -h as its value because only a double dash is refused there, and
// --hide, with nothing after it, reads as "true".
TEST(ParseCommandLine, OptionsFlagsAndPositionals) {
  auto cl = parse_command_line({"--home", "X", "doctor", "--dry-run=no", "-h", "--name=", "--to",
                                "a", "--to", "b,c", "--subject", "-h", "--hide"});
  ASSERT_TRUE(cl.ok());
  EXPECT_EQ(cl->command, "doctor");
  EXPECT_EQ(cl->option_value("home"), "X");
  EXPECT_TRUE(cl->has_option("dry-run"));
  EXPECT_EQ(cl->option_value("dry-run"), "no");
  EXPECT_TRUE(cl->has_option("help"));
  EXPECT_EQ(cl->option_value("name"), "");
  EXPECT_EQ(cl->option_values("to"), (Args{"a", "b,c"}));
  EXPECT_EQ(cl->option_value("subject"), "-h");
  EXPECT_EQ(cl->option_value("hide"), "true");

  // An empty argument is passed over rather than taken as the command.
  auto empty_first = parse_command_line({"", "accounts"});
  ASSERT_TRUE(empty_first.ok());
  EXPECT_EQ(empty_first->command, "accounts");
}

// With --version, a becomes the command, not the option's value, so b is one positional too many.
// The combining accent is escaped because it would otherwise merge with the character before it.
TEST(ParseCommandLine, Errors) {
  const std::pair<Args, std::string> cases[] = {
      {{"--"}, "bare -- is not a valid option"},
      {{"--=x"}, "bare -- is not a valid option"},
      {{"send", "--subject"}, "--subject expects a value"},
      {{"send", "--subject", "--dry-run"}, "--subject expects a value"},
      {{"--version", "a", "b"}, "unexpected argument \"b\""},
      {{"a", "b\tc\u0301"}, "unexpected argument \"b\\tc\\u{301}\""},
  };
  for (const auto& [args, message] : cases) {
    auto r = parse_command_line(args);
    ASSERT_FALSE(r.ok()) << message;
    EXPECT_EQ(r.error(), message);
  }
  // A single "-" followed value is fine, and "-" alone is positional.
  auto dash = parse_command_line({"send", "--subject", "-", "-"});
  // The first dash became the subject; the second is refused because send already fills the place
  // of the command.
  ASSERT_FALSE(dash.ok());
  EXPECT_EQ(dash.error(), "unexpected argument \"-\"");
}

// Standard error gets every error with its control characters escaped, whichever
// path brought them in; the message's own line breaks stay, and a text escaped
// before is left as it is.
TEST(ErrorOutput, ControlCharactersEscapedButTheMessagesLineFeeds) {
  // Some literals are split so that the digits after \x9b are not read as part of the hex escape.
  // A carriage return is escaped though a line feed stays, and an existing backslash is not
  // doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"tried:\n  /x\x1b]0;title\x07 (--home)", "tried:\n  /x\\u{1b}]0;title\\u{7} (--home)"},
      {"a\r\tb\x7f \xc2\x9b" "31m", "a\\r\\tb\\u{7f} \\u{9b}31m"},
      {"no account matching \"zz\\u{1b}[31m\"", "no account matching \"zz\\u{1b}[31m\""},
      // A byte that is no UTF-8 (here 0x9b, an 8-bit CSI) cannot pass either.
      {"bad \x9b" "2J", "bad \xef\xbf\xbd" "2J"},
  };
  for (const auto& [error, shown] : cases)
    EXPECT_EQ(error_output(error), "parvel-bridge: " + shown + "\n") << quoted_form(error);
}

TEST(OptionAccessors, NumbersUidsAndRequired) {
  // The limit is 32 bits unsigned: 4294967295 passes and one more fails. A leading plus is
  // accepted, a minus is not, even for zero.
  auto cl = *parse_command_line({"x", "--limit=", "--a", "+7", "--b", "4294967296", "--c", "-0",
                                 "--d", "4294967295"});
  EXPECT_EQ(cl.option_number("limit").error(), "--limit expects a number, got \"\"");
  EXPECT_EQ(*cl.option_number("a"), 7u);
  EXPECT_EQ(cl.option_number("b").error(), "--b expects a number, got \"4294967296\"");
  EXPECT_EQ(cl.option_number("c").error(), "--c expects a number, got \"-0\"");
  EXPECT_EQ(*cl.option_number("d"), 4294967295u);
  // An absent option is a success holding no value, unlike --limit= with its empty text, which is
  // an error.
  EXPECT_FALSE(cl.option_number("missing")->has_value());
  EXPECT_EQ(cl.required_option("account").error(), "--account is required");

  // Pieces are trimmed and empty ones skipped, so " , ," leaves nothing and counts as a missing
  // option. A blank inside a piece does not separate: "4 5" is one bad number.
  const std::pair<Args, std::string> uid_errors[] = {
      {{"x"}, "--uid is required"},
      {{"x", "--uid", " , ,"}, "--uid is required"},
      {{"x", "--uid", "3,x"}, "--uid expects numbers, got \"x\""},
      {{"x", "--uid", "3, 4 5"}, "--uid expects numbers, got \"4 5\""},
      {{"x", "--uid", "4294967296"}, "--uid expects numbers, got \"4294967296\""},
  };
  for (const auto& [args, message] : uid_errors)
    EXPECT_EQ(parse_command_line(args)->option_uids().error(), message);
  auto uids = parse_command_line({"x", "--uid", "5,7", "--uid", " 9 ,,+7,0,5"})->option_uids();
  // Order, repeats and zero are all kept here; dropping them is left to validate_uids.
  EXPECT_EQ(*uids, (std::vector<uint32_t>{5, 7, 9, 7, 0, 5}));
}

TEST(OptionAccessors, ValueFromFile) {
  testing::TempDir dir;
  auto good = (dir.path() / "sig.html").string();
  auto bad = (dir.path() / "bad.html").string();
  // Binary mode keeps the line feed as one byte on Windows, so the value read back can be compared
  // exactly.
  std::ofstream(good, std::ios::binary) << "<p>Hi</p>\n";
  std::ofstream(bad, std::ios::binary) << "\xff\xfe";
  auto cl = *parse_command_line({"x", "--signature", "plain", "--signature-file", good});
  // The file wins over the direct value when both are given. The first star opens the result, the
  // second the optional inside it.
  EXPECT_EQ(**cl.option_or_file("signature"), "<p>Hi</p>\n");
  auto plain = *parse_command_line({"x", "--signature", "plain"});
  EXPECT_EQ(**plain.option_or_file("signature"), "plain");
  EXPECT_FALSE(plain.option_or_file("html")->has_value());
  // The direct value is no fallback: a file that cannot be read is an error.
  auto missing = *parse_command_line({"x", "--signature", "p", "--signature-file", "/nope/x"});
  EXPECT_EQ(missing.option_or_file("signature").error(),
            "read /nope/x: " + testing::missing_folder_error_text());
  auto invalid = *parse_command_line({"x", "--html-file", bad});
  EXPECT_EQ(invalid.option_or_file("html").error(),
            "read " + bad + ": stream did not contain valid UTF-8");
}

// A UTF-8 byte order mark that Windows tools write at the start of a file is dropped
// from values read from files, once; values given directly keep every byte.
TEST(OptionAccessors, FileValueDropsOneLeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::pair<std::string, std::string> cases[] = {
      {bom + "Sig line", "Sig line"},
      {bom, ""},
      {bom + bom + "x", bom + "x"},
      {"a" + bom + "b", "a" + bom + "b"},
      {"\xEF\xBB", "\xEF\xBB"},  // not a whole mark: invalid UTF-8, refused below
      {"no mark\r\n", "no mark\r\n"},
  };
  testing::TempDir dir;
  auto path = (dir.path() / "value.txt").string();
  for (const auto& [content, expected] : cases) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the option is read; truncation removes the previous case.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    for (const char* name : {"text", "html", "signature"}) {
      auto cl = *parse_command_line({"x", fmt::format("--{}-file", name), path});
      auto value = cl.option_or_file(name);
      if (!is_valid_utf8(content)) {
        EXPECT_FALSE(value.ok()) << name;
        continue;
      }
      ASSERT_TRUE(value.ok()) << name << ": " << value.error();
      EXPECT_EQ(**value, expected) << name << " from " << quoted_form(content);
    }
  }
  auto direct = *parse_command_line({"x", "--text", bom + "kept"});
  EXPECT_EQ(**direct.option_or_file("text"), bom + "kept");
}

// Matches are taken from left to right without overlap, and inserted text is not searched again;
// otherwise the & in &amp; would match for ever. An empty search text changes nothing.
TEST(TextRules, ReplaceAll) {
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"a&b&&c", "&", "&amp;", "a&amp;b&amp;&amp;c"},
      {"aaaa", "aa", "b", "bb"},
      {"abc", "", "x", "abc"},
      {"", "", "x", ""},
      {"abc", "d", "x", "abc"},
  };
  for (const auto& [text, from, to, expected] : cases)
    EXPECT_EQ(replace_all(text, from, to), expected) << quoted_form(text) << " " << quoted_form(from);
}

TEST(TextRules, PercentEncodeKeepsOnlyUnreservedCharacters) {
  using namespace std::string_literals;
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Encoding goes byte by byte, so é becomes %C3%A9, and the s suffix carries the final NUL into
  // the input.
  EXPECT_EQ(percent_encode("a b+c&d=e/\xc3\xa9\x00"s), "a%20b%2Bc%26d%3De%2F%C3%A9%00");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(TextRules, QuotedFormTrimAndCase) {
  using namespace std::string_literals;
  EXPECT_EQ(quoted_form("a\"b\\c\r\n\0d"s), "\"a\\\"b\\\\c\\r\\n\\0d\"");
  // The no-break and zero-width spaces are escaped because they cannot be told apart or seen in a
  // message; accented letters stay readable.
  EXPECT_EQ(quoted_form("J\u00f6rg \u00e9\u00a0\u200b\x01"), "\"J\u00f6rg \u00e9\\u{a0}\\u{200b}\\u{1}\"");
  EXPECT_EQ(trim("\u3000 \t a b\u2029\n"), "a b");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  // Lowering depends on context: the sigma that ends the word becomes the final form U+03C2, not
  // U+03C3.
  EXPECT_EQ(to_lower("\u039f\u0394\u039f\u03a3 ABC"), "\u03bf\u03b4\u03bf\u03c2 abc");
  // Case changes can lengthen a text: one character becomes two here, and ß becomes SS below.
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(to_upper("stra\u00dfe"), "STRASSE");
}

}  // namespace
}  // namespace bridge
