// What an action throws leaves the program like any other error of its request:
// on the command line and over MCP, without the request's secrets and with
// control characters escaped.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "cli/command_line.h"
#include "cli/run.h"
#include "core/json.h"
#include "mcp/server.h"
#include "secrets/credential_store.h"
#include "test_db.h"

namespace bridge {
namespace {

constexpr const char* kPassword = "hunter2-\"imap\"";

// A keyring library that hands out account 1's password, then throws on account 2's
// entry with a message that quotes the password it read before and a terminal escape.
class ThrowingKeyring final : public CredentialStore {
 protected:
  StoreResult<std::string> read_secret(const CredentialEntry& entry) override {
    if (entry.user == "imap.1") return std::string(kPassword);
    throw std::runtime_error(std::string("keyring: after \"") + kPassword +
                             "\" entry " + entry.target + " broke\x1b]0;owned\x07");
  }
  StoreResult<void> write_secret(const CredentialEntry&, const std::string&) override { return {}; }
  StoreResult<void> remove_secret(const CredentialEntry&) override { return {}; }
};

struct Fixture {
  Fixture()
      : path(testing::make_fixture_db(
            dir.path() / "parvel.db",
            "INSERT INTO accounts (id, email, imap_host, imap_password_enc) VALUES "
            "(1, 'ada@example.com', 'imap.example.com', '__keychain__'), "
            "(2, 'bob@example.com', 'imap.example.com', '__keychain__');")),
        ctx(HomeLocation{dir.path().string(), path, "--home"}, std::move(*open_app_db(path)), 25,
            std::make_unique<ThrowingKeyring>()) {}
  testing::TempDir dir;
  std::string path;
  BridgeContext ctx;
};

constexpr const char* kShown =
    "internal error: keyring: after \"[redacted]\" entry imap.2.parvel broke\\u{1b}]0;owned\\u{7}";

TEST(ThrownErrors, ACommandThatThrowsFailsWithTheShownText) {
  Fixture f;
  for (const char* command : {"accounts", "doctor"}) {
    auto cl = parse_command_line({command});
    ASSERT_TRUE(cl.ok());
    auto outcome = run_one_command(*cl, f.ctx);
    ASSERT_FALSE(outcome.ok()) << command;
    EXPECT_EQ(outcome.error(), kShown) << command;
  }
}

TEST(ThrownErrors, AToolCallThatThrowsGetsTheShownTextWithMinus32603) {
  Fixture f;
  for (const char* tool : {"list_accounts", "get_account_settings"}) {
    std::string line = std::string(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":")") +
                       tool + R"("}})";
    auto reply = reply_to_line(f.ctx, line);
    ASSERT_TRUE(reply.has_value()) << tool;
    EXPECT_EQ(*reply, json({{"error", {{"code", -32603}, {"message", kShown}}},
                            {"id", 5},
                            {"jsonrpc", "2.0"}}))
        << dump_compact(*reply);
  }
}

}  // namespace
}  // namespace bridge
