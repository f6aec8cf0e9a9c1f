/*
 * Drives the tool layer with JSON text and checks the tool result or JSON-RPC reply that comes
 * out. Fixture gives a test its own temporary directory, database and BridgeContext, so tests
 * share no state. call parses the parameters, called runs tools_call, and text_of checks the shape
 * of the result before handing back its text. A wrong tool name or argument is expected as a
 * result with isError set, while an exception is expected as a JSON-RPC error reply.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "mcp/json_reader.h"
#include "mcp/server.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_schemas.h"
#include "memory_credential_store.h"
#include "secrets/credential_store.h"
#include "test_db.h"

namespace bridge {
namespace {

// A run over a fixture database, with the credential store given.
struct Fixture {
  explicit Fixture(const std::string& seed_sql = "",
                   std::unique_ptr<CredentialStore> store = std::make_unique<testing::MemoryCredentialStore>())
      : path(testing::make_fixture_db(dir.path() / "parvel.db", seed_sql)),
        ctx(HomeLocation{dir.path().string(), path, "--home"}, std::move(*open_app_db(path)), 25,
            std::move(store)) {}
  // The order of these members matters: they are built top to bottom, so the directory exists
  // before the database is made in it and the path is set before ctx opens it. Destruction runs
  // the other way, so ctx is gone before the directory is.
  testing::TempDir dir;
  std::string path;
  BridgeContext ctx;
};

// A tool call's result; a call that threw fails the test.
json called(BridgeContext& ctx, const json& params) {
  auto result = tools_call(ctx, params);
  // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value;
  // hence the null json returned on failure.
  EXPECT_TRUE(result.ok()) << params << ": " << (result.ok() ? "" : result.error());
  return result.ok() ? *result : json();
}

json call(BridgeContext& ctx, std::string_view params) {
  auto p = read_json(params);
  EXPECT_TRUE(p.ok()) << params;
  return called(ctx, p.ok() ? *p : json());
}

// The one text of a tool result, after checking its shape.
std::string text_of(const json& result, bool is_error) {
  // Exactly two members, so a result that gains a further one fails here.
  EXPECT_EQ(result.size(), 2u) << result;
  EXPECT_EQ(result["isError"], is_error) << result;
  const json& content = result["content"];
  EXPECT_TRUE(content.is_array() && content.size() == 1) << result;
  EXPECT_EQ(content[0].size(), 2u);
  EXPECT_EQ(content[0]["type"], "text");
  return content[0]["text"].get<std::string>();
}

// A file that cannot be opened gives an empty string and no error of its own; the caller has to
// notice.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ToolCatalogue, EqualsTheHandWrittenCatalogue) {
  auto expected = read_json(read_text_file(std::string(BRIDGE_SOURCE_DIR) +
                                           "/tests/fixtures/tools_list.json"));
  ASSERT_TRUE(expected.ok()) << expected.error();
  json actual = tools_list();
  ASSERT_EQ(actual.size(), 16u);
  // Comparing entry by entry names the tool that differs, which the comparison of the whole dumps
  // below would not.
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_EQ(actual[i], (*expected)[i]) << (*expected)[i]["name"];
  // Also catches what the loop cannot see: entries the fixture has beyond the last actual one, and
  // values that compare equal but are written differently, such as 1 and 1.0.
  EXPECT_EQ(dump_compact(actual), dump_compact(*expected));
  // The one backslash of the Trash attribute is escaped once in the written form.
  EXPECT_NE(dump_compact(actual).find(R"(server's \\Trash attribute)"), std::string::npos);
}

TEST(McpServer, InstructionsAreOneLineOf1000Bytes) {
  // The size counts bytes, not characters, so a non-ASCII character would take up more than one of
  // the 1000.
  EXPECT_EQ(mcp_instructions().size(), 1000u);
  EXPECT_EQ(mcp_instructions().find('\n'), std::string_view::npos);
}

// A credential store that throws, as a misbehaving platform library might.
class ThrowingStore final : public CredentialStore {
 protected:
  // Only reading throws; writing and removing succeed, so a failure in a test with this store
  // comes from a lookup.
  StoreResult<std::string> read_secret(const CredentialEntry&) override {
    throw std::runtime_error("the keyring library threw");
  }
  StoreResult<void> write_secret(const CredentialEntry&, const std::string&) override { return {}; }
  StoreResult<void> remove_secret(const CredentialEntry&) override { return {}; }
};

TEST(McpServer, ARequestThatThrowsGetsAnInternalErrorAndTheNextIsServed) {
  // The seeded account is what leads list_accounts to read a secret, so the exception starts deep
  // inside the request.
  Fixture f(
      "INSERT INTO accounts (id, email, imap_host, imap_password_enc) "
      "VALUES (1, 'ada@example.com', 'imap.example.com', '__keychain__');",
      std::make_unique<ThrowingStore>());
  auto thrown = reply_to_line(
      f.ctx, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_accounts"}})");
  // Uses the same context again, to show that the exception left it fit for the next request.
  auto next = reply_to_line(f.ctx, R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
  ASSERT_TRUE(thrown && next);
  // -32603 is the JSON-RPC code for an internal error. The reply still carries id 7, so the client
  // can match it to its request.
  EXPECT_EQ(dump_compact(*thrown),
            R"({"error":{"code":-32603,"message":"internal error: the keyring library threw"},)"
            R"("id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ(dump_compact(*next), R"({"id":8,"jsonrpc":"2.0","result":{}})");
}

TEST(ToolCalls, UnknownNamesAreToolErrors) {
  Fixture f;
  // Names are matched with their case: Mark_Read is not taken for mark_read. A name that is a
  // number, empty or absent, and parameters that are no object, all end as an unknown tool with an
  // empty name.
  const char* cases[] = {R"({"name":"Mark_Read","arguments":{}})", R"({"name":5})", "{}", "[]",
                         "null", R"({"name":""})"};
  for (const char* params : cases) {
    std::string expected = "unknown tool: ";
    if (std::string_view(params).find("Mark_Read") != std::string_view::npos)
      expected += "Mark_Read";
    EXPECT_EQ(text_of(call(f.ctx, params), true), expected) << params;
  }
}

// Every catalogue entry reaches its own decoder: with its required arguments
// given, each tool gets past decoding to its action (which may still fail,
// for an account the empty fixture does not have).
TEST(ToolCalls, EveryCatalogueToolIsDispatched) {
  Fixture f;
  for (const json& tool : tools_list()) {
    std::string name = tool["name"];
    json arguments = json::object();
    const json& schema = tool["inputSchema"];
    // A schema without a required list counts as requiring nothing, and its tool is called with
    // empty arguments.
    for (const auto& required : schema.value("required", json::array())) {
      std::string type = schema["properties"][required.get<std::string>()]["type"];
      // Picks a value by the schema's type: an array becomes [1], which passes as a list of uids,
      // an integer becomes 1, and the rest get an address-like string.
      arguments[required.get<std::string>()] =
          type == "array" ? json::array({1}) : type == "integer" ? json(1) : json("x@example.com");
    }
    json params = {{"name", name}, {"arguments", arguments}};
    json result = called(f.ctx, params);
    // Passes the result's own isError back as the expected value, so success and failure are both
    // accepted and only the text decides.
    std::string text = text_of(result, result["isError"].get<bool>());
    EXPECT_NE(text, "unknown tool: " + name);
    EXPECT_EQ(text.find(" is required"), std::string::npos) << name << ": " << text;
    EXPECT_EQ(text.find(" is not a uid"), std::string::npos) << name << ": " << text;
  }
  // Decoded arguments reach the action, which looks the account up first.
  EXPECT_EQ(text_of(call(f.ctx, R"({"name":"mark_read","arguments":{"account":"a","uids":[1]}})"),
                    true),
            "no account matching \"a\". Known: ");
}

TEST(ToolCalls, ArgumentsAreReadInOrderAndTheFirstFailureWins) {
  Fixture f;
  struct Case {
    const char* params;
    const char* error;
  };
  // Some cases have several faults, and the error shows which argument is read first. move_message
  // reads account, then to, then uids: with only an account it asks for to, and with uids "x" but
  // no account it asks for the account. A blank account counts as missing. A bad uids element is
  // quoted in the error, while a bad single uid is reported as missing.
  const Case cases[] = {
      {R"({"name":"mark_read"})", "account is required"},
      {R"({"name":"mark_read","arguments":null})", "account is required"},
      {R"({"name":"mark_read","arguments":["account","a"]})", "account is required"},
      {R"({"name":"mark_read","arguments":{"account":"   "}})", "account is required"},
      {R"({"name":"mark_read","arguments":{"account":"a","uids":"x"}})", "uids: x is not a uid"},
      {R"({"name":"move_message","arguments":{"account":"a"}})", "to is required"},
      {R"({"name":"move_message","arguments":{"account":"a","to":"B"}})", "uids is required"},
      {R"({"name":"move_message","arguments":{"uids":"x","to":"B"}})", "account is required"},
      {R"({"name":"move_to_trash","arguments":{"account":"a","uids":[-1]}})",
       "uids: -1 is not a uid"},
      {R"({"name":"set_entry_color","arguments":{"account":"a"}})", "color is required"},
      {R"({"name":"set_entry_shown","arguments":{"account":"a"}})", "address is required"},
      {R"({"name":"set_send_as","arguments":{"account":"a"}})", "email is required"},
      {R"({"name":"remove_send_as","arguments":{"email":"e"}})", "account is required"},
      {R"({"name":"read_message","arguments":{"account":"a"}})", "uid is required"},
      {R"({"name":"read_message","arguments":{"account":"a","uid":"abc"}})", "uid is required"},
      {R"({"name":"read_message","arguments":{"uid":1}})", "account is required"},
      {R"({"name":"send_email","arguments":{"to":"a@example.com"}})", "account is required"},
      {R"({"name":"list_messages","arguments":{"limit":5}})", "account is required"},
      {R"({"name":"list_folders","arguments":{}})", "account is required"},
      {R"({"name":"update_account","arguments":{"displayName":""}})", "account is required"},
      {R"({"name":"pause_account","arguments":{"paused":false}})", "account is required"},
      {R"({"name":"remove_account","arguments":{"account":""}})", "account is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(call(f.ctx, c.params), true), c.error) << c.params;
}

TEST(ToolCalls, OutcomesBecomeToolResults) {
  EXPECT_EQ(text_of(tool_result(json::object()), false), "{}");
  // The text is indented by two spaces with its keys sorted, so "a" comes before "b" although it
  // was given second.
  EXPECT_EQ(text_of(tool_result(json{{"b", 1}, {"a", json::array()}}), false),
            "{\n  \"a\": [],\n  \"b\": 1\n}");
  // A failure's message becomes the text unchanged, trailing blank included.
  EXPECT_EQ(text_of(tool_result(Result<json>(fail("no account matching x. Known: "))), true),
            "no account matching x. Known: ");
}

}  // namespace
}  // namespace bridge
