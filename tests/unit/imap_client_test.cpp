#include <gtest/gtest.h>

#include <chrono>

#include "core/base64.h"
#include "imap/imap_client.h"
#include "imap_wire.h"

namespace bridge {
namespace {

using testing::ImapWire;

TEST(ImapClient, LoginQuotesAndPassesOverTheGreeting) {
  ImapWire wire("* OK ready\r\nA1 OK [CAPABILITY IMAP4rev1] welcome\r\n");
  auto r = wire.client().login("a\"b", "p\\w \"x\"");
  ASSERT_TRUE(r) << r.error().text();
  // Inside the quoted strings a backslash goes before each quote and each backslash, so p\w "x" is
  // sent as "p\\w \"x\"".
  EXPECT_EQ(wire.sent(), "A1 LOGIN \"a\\\"b\" \"p\\\\w \\\"x\\\"\"\r\n");
}

// A line break inside a value would end the command line early: Trash\r\nA9 DELETE INBOX would
// reach the server as two commands. The NUL case gives its length, 6, because a plain literal
// would stop at IN.
TEST(ImapClient, RefusesLineBreaksInEveryValueAndSendsNothing) {
  struct Case {
    std::function<ImapError(ImapClient&)> call;
    std::string text;
  } cases[] = {
      {[](ImapClient& c) { return c.login("ann", "pa\nss").error(); },
       "validate: password holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.login("an\rn", "pass").error(); },
       "validate: user name holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.select(std::string("IN\0BOX", 6)).error(); },
       "validate: mailbox name holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.uid_move("1", "Trash\r\nA9 DELETE INBOX").error(); },
       "validate: mailbox name holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.append("Sent\n", std::nullopt, "m").error(); },
       "validate: mailbox name holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.uid_search("TO \"a\"\r\nA9 LOGOUT").error(); },
       "validate: command holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.uid_store("1", "+FLAGS (\\Seen)\r\nA9 EXPUNGE").error(); },
       "validate: command holds a carriage return, line feed or NUL byte, which cannot be sent"},
      {[](ImapClient& c) { return c.uid_fetch("1 UID", "(UID)").error(); },
       "validate: 1 UID is not a set of message numbers"},
  };
  for (auto& c : cases) {
    // Each case gets a fresh wire, so sent() shows only what that one call wrote.
    ImapWire wire;
    EXPECT_EQ(c.call(wire.client()).text(), c.text);
    EXPECT_EQ(wire.sent(), "");
  }
}

TEST(ImapClient, CompletionsAndUntaggedDataDuringCommands) {
  ImapWire wire(
      "* 3 EXPUNGE\r\n* OK still here\r\n* 4 EXISTS\r\nA0 OK not ours\r\nA1 OK copied\r\n"
      "A2 NO [TRYCREATE] no such mailbox\r\n"
      "* 9 FETCH (FLAGS (\\Seen))\r\nA3 BAD [PARSE] nonsense\r\n"
      "A4 BAD unknown\r\n");
  ImapClient& c = wire.client();
  // The copy reads past three untagged lines and a completion tagged A0, and ends at its own A1.
  EXPECT_TRUE(c.uid_copy("4,5", "Archive"));
  EXPECT_EQ(c.uid_move("4", "Nope").error().text(), "no response: [TRYCREATE] no such mailbox");
  // STORE and EXPUNGE report their completion, not an error.
  auto stored = c.uid_store("4", "+FLAGS (\\Seen)");
  // A BAD answer still gives a result here, so a caller has to look at status as well.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, ImapStatus::Bad);
  EXPECT_EQ(c.capability().error().text(), "bad response: unknown");
  EXPECT_EQ(wire.sent(),
            "A1 UID COPY 4,5 \"Archive\"\r\nA2 UID MOVE 4 \"Nope\"\r\nA3 UID STORE 4 +FLAGS (\\Seen)\r\n"
            "A4 CAPABILITY\r\n");
}

TEST(ImapClient, PipelinedFetchesGetWhatEachWouldHaveGot) {
  // All three commands go out before any answer; the second completes after the
  // third (which servers may do), the first fails after its data: each outcome is
  // that of its own command, and every answer is read, so the next command is in step.
  ImapWire wire(
      "* 1 FETCH (UID 1 FLAGS ())\r\nA1 NO [LIMIT] too many\r\n"
      "* 2 FETCH (UID 2 FLAGS ())\r\n* 3 FETCH (UID x)\r\nA3 OK done\r\n* 4 FETCH (UID 4 FLAGS ())\r\nA2 OK done\r\n"
      "* 5 FETCH (UID 5 FLAGS ())\r\nA4 OK done\r\n");
  ImapClient& c = wire.client();
  auto outcomes = c.uid_fetch_pipelined({"1", "2:4", "9", "1:*,x"}, "(UID FLAGS)");
  EXPECT_EQ(wire.sent(), "A1 UID FETCH 1 (UID FLAGS)\r\nA2 UID FETCH 2:4 (UID FLAGS)\r\nA3 UID FETCH 9 (UID FLAGS)\r\n");
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].error().text(), "no response: [LIMIT] too many");
  ASSERT_TRUE(outcomes[1]);
  ASSERT_EQ(outcomes[1]->items.size(), 2u);  // all that came before its completion
  EXPECT_EQ(outcomes[1]->items[1].uid, 4u);
  EXPECT_TRUE(outcomes[1]->item_error);
  ASSERT_TRUE(outcomes[2]);
  EXPECT_TRUE(outcomes[2]->items.empty());
  EXPECT_EQ(outcomes[3].error().text(), "validate: 1:*,x is not a set of message numbers");
  auto next = c.uid_fetch("5", "(UID FLAGS)");
  ASSERT_TRUE(next);
  ASSERT_EQ(next->items.size(), 1u);
  EXPECT_EQ(next->items[0].uid, 5u);

  // A broken stream fails the command being read and every later one.
  ImapWire cut("* 1 FETCH (UID 1 FLAGS ())\r\nA1 OK done\r\n* 2 FETCH (UID 2");
  cut.hang_up();
  auto broken = cut.client().uid_fetch_pipelined({"1", "2", "3"}, "(UID FLAGS)");
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_TRUE(broken[0]);
  EXPECT_EQ(broken[1].error().kind, ImapError::Kind::ConnectionLost);
  EXPECT_EQ(broken[2].error().kind, ImapError::Kind::ConnectionLost);

  // A completion that cannot be read while a later command is still outstanding:
  // its answer must not reach the next command, so the connection goes.
  ImapWire early_end(
      "* 1 FETCH (UID 1 FLAGS ())\r\nA1 OK [unterminated\r\n* 2 FETCH (UID 2 FLAGS ())\r\nA2 OK done\r\n"
      "A3 OK done\r\n");
  ImapClient& ended = early_end.client();
  auto stopped = ended.uid_fetch_pipelined({"1", "2"}, "(UID FLAGS)");
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].error().kind, ImapError::Kind::Parse);
  EXPECT_EQ(stopped[1].error().kind, ImapError::Kind::Parse);
  EXPECT_FALSE(ended.is_open());
  EXPECT_EQ(ended.uid_fetch("3", "(UID FLAGS)").error().kind, ImapError::Kind::ConnectionLost);
}

TEST(ImapClient, SelectSearchAndFetch) {
  ImapWire wire(
      "* FLAGS (\\Seen \\Deleted)\r\n* 172 EXISTS\r\n* 1 RECENT\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
      "* OK [UIDNEXT 4392] Predicted next UID\r\nA1 OK [READ-WRITE] SELECT completed\r\n"
      "* SEARCH 2 84\r\n* SEARCH 882\r\nA2 OK done\r\n"
      "* 1 FETCH (UID 2 RFC822.SIZE 10)\r\n* 2 FETCH (UID x)\r\n* 3 FETCH (UID 84)\r\nA3 OK done\r\n");
  ImapClient& c = wire.client();
  auto st = c.select("INBOX");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->exists, 172u);
  EXPECT_EQ(st->uid_validity, 3857529045u);
  EXPECT_EQ(st->uid_next, 4392u);
  // The numbers of both SEARCH lines are joined in order of arrival.
  EXPECT_EQ(*c.uid_search("UNSEEN"), (std::vector<uint32_t>{2, 84, 882}));
  auto fetched = c.uid_fetch("2,84", "(UID RFC822.SIZE)");
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->items.size(), 2u);
  EXPECT_EQ(fetched->items[1].uid, 84u);
  // The unreadable middle item is left out, and its error is kept beside the two good ones.
  ASSERT_TRUE(fetched->item_error);
  EXPECT_EQ(fetched->item_error->text(), "parse: FETCH UID \"x\" is not a number");
}

TEST(ImapClient, AppendSendsTheLiteralAfterTheContinuation) {
  ImapWire wire("+ Ready for literal data\r\nA1 OK [APPENDUID 1 7] done\r\nA2 NO [OVERQUOTA] full\r\n");
  ImapClient& c = wire.client();
  // The count in braces is the message's length in bytes: 10 for "Subject: x", 4 for the two line
  // ends and 2 for "hi" make 16.
  ASSERT_TRUE(c.append("Sent", "(\\Seen)", "Subject: x\r\n\r\nhi"));
  // The NO arrives in place of a continuation, so abc is never written and the sent bytes stop
  // after {3}.
  EXPECT_EQ(c.append("Sent", std::nullopt, "abc").error().text(), "no response: [OVERQUOTA] full");
  EXPECT_EQ(wire.sent(),
            "A1 APPEND \"Sent\" (\\Seen) {16}\r\nSubject: x\r\n\r\nhi\r\n"
            "A2 APPEND \"Sent\" {3}\r\n");
}

TEST(ImapClient, Xoauth2AnswersEveryContinuation) {
  ImapWire wire("* OK hi\r\n+ \r\n+ eyJzdGF0dXMiOiI0MDEifQ==\r\nA1 NO [AUTHENTICATIONFAILED] bad token\r\n");
  // The tagged NO comes only after the second continuation, so the client has to answer that one
  // too, with the same string.
  auto r = wire.client().authenticate_xoauth2("ann@example.com", "tok");
  EXPECT_EQ(r.error().text(), "no response: [AUTHENTICATIONFAILED] bad token");
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the a of auth is one.
  std::string answer = base64_encode("user=ann@example.com\x01" "auth=Bearer tok\x01\x01");
  EXPECT_EQ(wire.sent(), "A1 AUTHENTICATE XOAUTH2\r\n" + answer + "\r\n" + answer + "\r\n");
}

TEST(ImapClient, BrokenStreamsEndTheSession) {
  {
    ImapWire wire("* 1 EXISTS\r\n");
    wire.hang_up();
    EXPECT_EQ(wire.client().select("INBOX").error().text(), "connection lost");
    EXPECT_EQ(wire.client().capability().error().text(), "connection lost");
  }
  {
    ImapWire wire("+ send more\r\nA2 OK done\r\n");
    // CAPABILITY has no second part to send, so a continuation means the two sides are out of
    // step, and the session is closed.
    EXPECT_EQ(wire.client().capability().error().text(), "parse: unexpected continuation request");
    EXPECT_FALSE(wire.client().is_open());
  }
  {
    ReaderLimits limits;
    limits.max_line = 50;
    ImapWire wire("* OK " + std::string(100, 'x') + "\r\nA1 OK done\r\n", limits);
    // The line is 105 bytes long against a limit of 50. The completion behind it is not reached,
    // and the next command finds the connection gone.
    EXPECT_EQ(wire.client().capability().error().text(), "parse: line longer than 50 bytes");
    EXPECT_EQ(wire.client().capability().error().text(), "connection lost");
  }
}

TEST(ImapClient, WaitsEndAtTheDeadline) {
  ImapWire wire("* OK hello\r\n");
  ImapClient& c = wire.client();
  // The greeting arrives but no completion follows, so it is the deadline that ends the wait.
  c.set_deadline(Deadline::after(std::chrono::milliseconds(100)));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(c.capability().error().text(), "io: timed out");
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(ImapClient, IdleLimitBoundsEachWait) {
  ImapWire wire;
  ImapClient& c = wire.client();
  c.set_idle_limit(std::chrono::milliseconds(50));
  EXPECT_EQ(c.select("INBOX").error().text(), "io: timed out");
}

TEST(ImapClient, TenMegabyteLiteralIsReadWholeAndFast) {
  ImapWire wire;
  std::string body(10 * 1024 * 1024, 'm');
  // The line feeds make sure that the body is read by its announced count and not line by line.
  for (size_t i = 0; i < body.size(); i += 77) body[i] = '\n';
  auto started = std::chrono::steady_clock::now();
  // This is far above the 64 KB that serve() writes directly, so a thread feeds it while the
  // client reads.
  wire.serve("* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\nA1 OK done\r\n");
  auto fetched = wire.client().uid_fetch("7", "(UID BODY.PEEK[])");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(fetched) << fetched.error().text();
  ASSERT_EQ(fetched->items.size(), 1u);
  const std::string* got = fetched->items[0].section("BODY[]");
  ASSERT_TRUE(got);
  // Compared with == so that a mismatch does not print 10 MB twice.
  EXPECT_TRUE(*got == body);
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace bridge
