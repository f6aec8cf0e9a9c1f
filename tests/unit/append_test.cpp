/*
 * Runs APPEND against a scripted server: the replies are handed to the wire up front, the client
 * works through them, and the test compares the bytes it sent. One test goes through the session
 * pool, the others call the append operation on a client directly. Together they cover the command
 * text, the wait for the server's go-ahead and the completion that follows the message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imap_wire.h"
#include "mailbox/append.h"

namespace bridge {
namespace {

using testing::ImapWire;

// A pool whose one session talks to a wire primed with `server_bytes`.
struct OneWirePool {
  // Must stay declared before the pool: the connect callback reaches it through `this`, and
  // members are destroyed in reverse order. The callback moves the client out, so one wire serves
  // one connection.
  std::unique_ptr<ImapWire> wire;
  SessionPool pool;

  explicit OneWirePool(const std::string& server_bytes)
      : wire(std::make_unique<ImapWire>(server_bytes)),
        pool([this](const ImapSettings&) -> BResult<ImapSession> {
          return std::move(wire->client());
        }) {}
};

const ImapSettings kSettings{"mail.test", "ann", "pw", 993, ImapSecurity::Ssl};

TEST(PooledAppend, FlagsTextAndQuotedFolder) {
  struct Case {
    const char* folder;
    std::vector<std::string> flags;
    const char* command;
  } cases[] = {
      {"Sent", {"\\Seen"}, "A1 APPEND \"Sent\" (\\Seen) {5}\r\n"},
      {"Sent", {}, "A1 APPEND \"Sent\" {5}\r\n"},
      {"Sent", {"\\Seen", "\\Flagged"}, "A1 APPEND \"Sent\" (\\Seen \\Flagged) {5}\r\n"},
      {"Se\"nt\\Items", {"\\Seen"}, "A1 APPEND \"Se\\\"nt\\\\Items\" (\\Seen) {5}\r\n"},
  };
  for (const auto& c : cases) {
    OneWirePool p("+ go ahead\r\nA1 OK [APPENDUID 1 1] done\r\n");
    auto appended = pooled_append(p.pool, kSettings, c.folder, "hello", c.flags);
    ASSERT_TRUE(appended) << appended.error().text();
    // {5} is the byte count of "hello". The message goes out after the go-ahead, and a CRLF then
    // ends the command.
    EXPECT_EQ(p.wire->sent(), std::string(c.command) + "hello\r\n") << c.folder;
  }
}

TEST(AppendOp, RefusedLiteralWritesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"A1 NO [TRYCREATE] Mailbox doesn't exist: Gone\r\n",
       "imap: append to Gone: no response: [TRYCREATE] Mailbox doesn't exist: Gone"},
      // Never asked for the message, so nothing was stored whatever the completion says.
      {"* 3 EXISTS\r\nA1 OK done\r\n",
       "imap: append to Gone: parse: completion before the message was asked for"},
  };
  for (const auto& [server, text] : cases) {
    ImapWire wire(server);
    auto appended = new_append_op("Gone", "(\\Seen)", "hello")(wire.client());
    ASSERT_FALSE(appended) << text;
    EXPECT_EQ(appended.error().text(), text);
    // The output stops at the announced size: without a "+" reply not one byte of the message may
    // follow.
    EXPECT_EQ(wire.sent(), "A1 APPEND \"Gone\" (\\Seen) {5}\r\n");
  }
}

TEST(AppendOp, CompletionAfterTheLiteralDecides) {
  ImapWire refused("+ ok\r\nA1 NO [OVERQUOTA] Quota exceeded\r\n");
  auto no = new_append_op("Sent", std::nullopt, "hello")(refused.client());
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().text(), "imap: append to Sent: no response: [OVERQUOTA] Quota exceeded");

  ImapWire dropped("+ ok\r\n");
  // The go-ahead arrives but no completion does, so the error must report a lost connection and
  // not a refusal.
  dropped.hang_up();
  auto lost = new_append_op("Sent", std::nullopt, "hello")(dropped.client());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "imap: append to Sent: connection lost");
}

}  // namespace
}  // namespace bridge
