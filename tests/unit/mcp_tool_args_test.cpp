/*
 * Feeds JSON arguments to the readers of tool arguments and checks the value, the absence or the
 * error text that comes back. Most cases are JSON fragments spliced into a small object and parsed
 * by read_json. Optional numbers, booleans and texts that cannot be used read as absent, while
 * uids and required texts give an error naming the argument. A limit takes two steps: arg_number
 * reads it, then list_limit turns the result, present or not, into a usable count.
 */
#include <gtest/gtest.h>

#include "mcp/json_reader.h"
#include "mailbox/list_messages.h"
#include "mcp/tool_args.h"

namespace bridge {
namespace {

// Arguments as a client sends them, read by the server's own reader so that
// numbers have the kinds they have in a real call.
json args(std::string_view text) {
  auto r = read_json(text);
  EXPECT_TRUE(r.ok()) << text;
  // EXPECT_TRUE does not stop the test, so a failed parse must not be dereferenced; the null value
  // returned instead reads as having no arguments.
  return r.ok() ? *r : json();
}

TEST(ToolArgs, LimitIsReadLenientlyThenClamped) {
  struct Case {
    const char* limit;
    // Absent and 0 differ: an absent limit lists the default of 20, while 0 is raised to 1.
    std::optional<uint32_t> read;
    uint32_t listed;
  };
  // Numbers that fit 32 bits are clamped to 1 through 200, so 4294967295 lists 200. One more,
  // 4294967296, is not read at all and falls back to 20. 20.0 is also unread, because its kind is
  // floating point although its value is whole.
  const Case cases[] = {
      {"0", 0, 1},          {"\"0\"", 0, 1},         {"500", 500, 200},
      {"\"abc\"", {}, 20},  {"-3", {}, 20},          {"20.5", {}, 20},
      {"\"+7\"", 7, 7},     {"\" 7 \"", 7, 7},       {"4294967296", {}, 20},
      {"20.0", {}, 20},     {"\"-5\"", {}, 20},      {"\"+\"", {}, 20},
      {"\"12a\"", {}, 20},  {"\"\"", {}, 20},        {"\"4294967295\"", 4294967295u, 200},
      {"true", {}, 20},     {"null", {}, 20},        {"[5]", {}, 20},
  };
  for (const auto& c : cases) {
    json a = args(std::string(R"({"limit":)") + c.limit + "}");
    EXPECT_EQ(arg_number(a, "limit"), c.read) << c.limit;
    EXPECT_EQ(list_limit(arg_number(a, "limit")), c.listed) << c.limit;
  }
  EXPECT_EQ(list_limit(arg_number(args("{}"), "limit")), 20u);
}

TEST(ToolArgs, SeenTakesBooleansAndWordsOnly) {
  struct Case {
    const char* seen;
    std::optional<bool> read;
  };
  // Words are trimmed and compared without regard to case. The texts "0" and "1" count as words,
  // but the numbers 0 and 1 do not.
  const Case cases[] = {
      {"\"No\"", false}, {"\" FALSE \"", false}, {"false", false}, {"\"off\"", {}},
      {"0", {}},         {"null", {}},           {"\"yes\"", true}, {"\"1\"", true},
      {"\"0\"", false},  {"true", true},         {"1", {}},         {"\"TRUE\"", true},
  };
  for (const auto& c : cases) {
    json a = args(std::string(R"({"seen":)") + c.seen + "}");
    EXPECT_EQ(arg_bool(a, "seen"), c.read) << c.seen;
  }
}

TEST(ToolArgs, UidsFromNumberTextOrArray) {
  struct Case {
    const char* uids;  // nullptr: no uids member
    std::vector<uint32_t> decoded;
    std::string error;
  };
  // Blank pieces between commas are skipped, but an empty string as an array element is an error.
  // The error quotes the piece untrimmed, hence the double space for " x", and stops at the first
  // bad element. Order and duplicates are kept, and 0 is accepted.
  const Case cases[] = {
      {"\"5, 7,,9\"", {5, 7, 9}, ""},
      {"\"5,x\"", {}, "uids: x is not a uid"},
      {"\"5, x\"", {}, "uids:  x is not a uid"},
      {R"([5,"7"," 9 "])", {5, 7, 9}, ""},
      {R"([""])", {}, "uids:  is not a uid"},
      {"[]", {}, ""},
      {"\"\"", {}, ""},
      {"\" , ,\"", {}, ""},
      {"-1", {}, "uids: -1 is not a uid"},
      {"1.5", {}, "uids: 1.5 is not a uid"},
      {"12", {12}, ""},
      {"4294967296", {}, "uids: 4294967296 is not a uid"},
      {"\"+7,0,7\"", {7, 0, 7}, ""},
      {"[true]", {}, "uids: true is not a uid"},
      {"[1,null]", {}, "uids: null is not a uid"},
      {"[[1]]", {}, "uids: [1] is not a uid"},
      {"[2.0]", {}, "uids: 2.0 is not a uid"},
      {"[\"1\",\"x\",\"y\"]", {}, "uids: x is not a uid"},
      {"null", {}, "uids is required"},
      {"true", {}, "uids is required"},
      {"{}", {}, "uids is required"},
      {nullptr, {}, "uids is required"},
  };
  for (const auto& c : cases) {
    // A missing member, null, true and an object all end in the same "uids is required", unlike an
    // empty text or array, which decodes to no uids.
    json a = c.uids ? args(std::string(R"({"uids":)") + c.uids + "}") : json::object();
    auto r = arg_uids(a);
    const char* shown = c.uids ? c.uids : "(none)";
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << shown << ": " << r.error();
      EXPECT_EQ(*r, c.decoded) << shown;
    } else {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_EQ(r.error(), c.error) << shown;
    }
  }
  EXPECT_EQ(arg_uids(json::array({1})).error(), "uids is required");
}

TEST(ToolArgs, UidIteratorsStepThroughTheirInput) {
  size_t pos = 0;
  std::vector<uint32_t> seen;
  // The caller owns the position and each call moves it on. The end is a successful result holding
  // no value, so the loop checks the result first and the optional inside it second.
  for (;;) {
    auto next = next_uid_in_text(",3,, 4 ,", pos);
    ASSERT_TRUE(next.ok());
    if (!*next) break;
    seen.push_back(**next);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{3, 4}));

  json list = json::array({8, "9", "z"});
  size_t index = 0;
  EXPECT_EQ(*next_uid_in_list(list, index), std::optional<uint32_t>(8));
  EXPECT_EQ(*next_uid_in_list(list, index), std::optional<uint32_t>(9));
  // The failing call also steps past "z", which is why the next one reports the end instead of the
  // same error.
  EXPECT_EQ(next_uid_in_list(list, index).error(), "uids: z is not a uid");
  EXPECT_EQ(*next_uid_in_list(list, index), std::nullopt);

  // A plus sign, leading zeros and outer spaces are accepted; a space between digits is not.
  EXPECT_EQ(parse_uid_text(" +0012 "), std::optional<uint32_t>(12));
  EXPECT_EQ(parse_uid_text("1 2"), std::nullopt);
  EXPECT_EQ(parse_uid_text("\xEF\xBC\x91"), std::nullopt);  // a full-width digit
}

TEST(ToolArgs, ListsFromTextOrArray) {
  using List = std::vector<std::string>;
  EXPECT_EQ(arg_list(args(R"({"to":"a@example.com, b@example.com"})"), "to"),
            (List{"a@example.com", "b@example.com"}));
  EXPECT_EQ(arg_list(args(R"({"to":["a@example.com","b@example.com"]})"), "to"),
            (List{"a@example.com", "b@example.com"}));
  // Elements that are not text are dropped without an error, unlike in uids.
  EXPECT_EQ(arg_list(args(R"({"to":[5,"a@example.com"]})"), "to"), (List{"a@example.com"}));
  EXPECT_EQ(arg_list(args(R"({"to":[" a ","","  ",null,"b"]})"), "to"), (List{"a", "b"}));
  EXPECT_EQ(arg_list(args(R"({"to":",,a,"})"), "to"), (List{"a"}));
  EXPECT_EQ(arg_list(args(R"({"to":5})"), "to"), List{});
  EXPECT_EQ(arg_list(args("{}"), "to"), List{});
}

TEST(ToolArgs, TextsTrimmedRawOrRequired) {
  // Trimming covers the no-break space (U+00A0) and the ideographic space (U+3000) too, so a text
  // of such spaces alone counts as absent.
  json a = args(R"({"s":"  x \u00a0","blank":" \u3000 ","empty":"","n":5,"raw":" a "})");
  EXPECT_EQ(arg_str(a, "s"), "x");
  EXPECT_EQ(arg_str(a, "blank"), std::nullopt);
  EXPECT_EQ(arg_str(a, "n"), std::nullopt);
  EXPECT_EQ(arg_str(a, "missing"), std::nullopt);
  EXPECT_EQ(arg_required_str(a, "s").value(), "x");
  EXPECT_EQ(arg_required_str(a, "blank").error(), "blank is required");
  EXPECT_EQ(arg_required_str(a, "n").error(), "n is required");
  // The raw reader keeps an empty text as a value, where the trimming one would give nothing.
  EXPECT_EQ(arg_raw_str(a, "empty"), "");
  EXPECT_EQ(arg_raw_str(a, "raw"), " a ");
  EXPECT_EQ(arg_raw_str(a, "n"), std::nullopt);
  // Arguments that are not an object give nothing at all.
  for (const json& not_object : {json(nullptr), json::array({"s"}), json("s")}) {
    EXPECT_EQ(arg_str(not_object, "s"), std::nullopt);
    EXPECT_EQ(arg_raw_str(not_object, "s"), std::nullopt);
    EXPECT_EQ(arg_bool(not_object, "s"), std::nullopt);
    EXPECT_TRUE(arg_list(not_object, "s").empty());
  }
}

TEST(ToolArgs, Folders) {
  EXPECT_EQ(default_folder(std::nullopt), "INBOX");
  EXPECT_EQ(default_folder("Archive"), "Archive");
  EXPECT_TRUE(folder_equals_ignore_case("INBOX.Sent", "inbox.SENT"));
  // Whole names are compared; a match on the last level alone is not enough.
  EXPECT_FALSE(folder_equals_ignore_case("INBOX.Sent", "Sent"));
  EXPECT_FALSE(folder_equals_ignore_case(std::nullopt, "Sent"));
  EXPECT_FALSE(folder_equals_ignore_case("\xC3\x89l", "\xC3\xA9l"));  // only ASCII folds
}

}  // namespace
}  // namespace bridge
