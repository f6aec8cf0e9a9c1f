/*
 * Drives the session pool without a network and checks when it connects, reuses a session, or runs
 * an operation again. FakeServer supplies the pool's connector and counts its calls; ScriptedOp
 * plays the operation and fails on chosen runs. with_pooled_session brings the two together: a
 * failure on a reused session leads to one reconnect and one more run, while a failure on a new
 * session is reported at once. The number of connects and the run number returned show which path
 * was taken.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "fmt/format.h"
#include "imap/imap_settings.h"
#include "imap/session_pool.h"
#include "imap_wire.h"

namespace bridge {
namespace {

using testing::ImapWire;

TEST(ImapSettings, SecurityTextAndNames) {
  // Just the exact lower-case words "starttls" and "none" move away from Ssl. Other text,
  // "STARTTLS" and the empty string included, gives Ssl.
  const std::pair<const char*, ImapSecurity> cases[] = {
      {"ssl", ImapSecurity::Ssl},   {"SSL", ImapSecurity::Ssl},           {"", ImapSecurity::Ssl},
      {"STARTTLS", ImapSecurity::Ssl}, {"starttls", ImapSecurity::StartTls}, {"none", ImapSecurity::None},
      {"None", ImapSecurity::Ssl}};
  for (auto [text, security] : cases) EXPECT_EQ(imap_security_from_text(text), security) << text;
  EXPECT_EQ(imap_security_name(ImapSecurity::Ssl), "Ssl");
  EXPECT_EQ(imap_security_name(ImapSecurity::StartTls), "StartTls");
  EXPECT_EQ(imap_security_name(ImapSecurity::None), "None");
  ImapSettings s{" Host ", "User", "secret", 993, ImapSecurity::StartTls};
  // The key uses the host as written, with its spaces and case, and leaves the secret out.
  EXPECT_EQ(pool_key(s), " Host :993:User:StartTls");
}

// A pool whose connector hands out sessions over socketpairs (or the errors queued
// in `refusals`), counting the connects.
struct FakeServer {
  int connects = 0;
  std::deque<BridgeError> refusals;
  // Holds the server ends of the sessions handed out, in connect order and without the refused
  // ones, so a test can later look at what the client sent.
  std::vector<std::unique_ptr<ImapWire>> wires;

  SessionPool pool() {
    // The connector keeps a pointer to this object, so the FakeServer must stay in place and
    // outlive the pool; the tests declare it first for that reason.
    return SessionPool([this](const ImapSettings&) -> BResult<ImapSession> {
      // Counted before the refusal check, so a refused attempt is a connect too.
      ++connects;
      if (!refusals.empty()) {
        BridgeError e = refusals.front();
        refusals.pop_front();
        return fail(e);
      }
      wires.push_back(std::make_unique<ImapWire>());
      return std::move(wires.back()->client());
    });
  }
};

ImapSettings account(std::string secret = "pw") { return {"mail.test", "ann", std::move(secret), 993, ImapSecurity::Ssl}; }

// An operation that fails or succeeds as scripted, run by run.
struct ScriptedOp {
  // A run beyond the end of this list succeeds, so an empty script means success throughout.
  std::vector<bool> outcomes;
  std::vector<ImapSession*> sessions;
  // Returns the number of its run, counted from 0 across calls. The tests pass it through
  // std::ref, so that the count lives in one object even if the callee copies what it is given.
  BResult<int> operator()(ImapSession& s) {
    size_t run = sessions.size();
    sessions.push_back(&s);
    if (run < outcomes.size() && !outcomes[run]) return fail(BridgeError::imap(fmt::format("run {} failed", run)));
    return static_cast<int>(run);
  }
};

TEST(SessionPool, SignsInOnceAndReusesTheSession) {
  FakeServer server;
  SessionPool pool = server.pool();
  ScriptedOp op;
  EXPECT_EQ(*with_pooled_session(pool, account(), std::ref(op)), 0);
  // Another secret, same key: the stored session still serves.
  EXPECT_EQ(*with_pooled_session(pool, account("changed"), std::ref(op)), 1);
  EXPECT_EQ(server.connects, 1);
}

// A fresh session gives no reason to suspect a stale connection, so run 0 is not repeated. The
// session still goes into the pool: the second call succeeds with the connect count at 1.
TEST(SessionPool, FailureOnAFreshSessionIsReportedAndTheSessionKept) {
  FakeServer server;
  SessionPool pool = server.pool();
  ScriptedOp op{{false, true}, {}};
  EXPECT_EQ(with_pooled_session(pool, account(), std::ref(op)).error().text(), "imap: run 0 failed");
  EXPECT_EQ(server.connects, 1);
  EXPECT_EQ(*with_pooled_session(pool, account(), std::ref(op)), 1);
  EXPECT_EQ(server.connects, 1);
}

TEST(SessionPool, FailureOnAReusedSessionReconnectsAndRunsOnceMore) {
  FakeServer server;
  SessionPool pool = server.pool();
  // One entry per run, not per call: the first call takes run 0, the second runs 1 and 2, the
  // third run 3, and the fourth runs 4 and 5.
  ScriptedOp op{{true, false, true, true, false, false}, {}};
  ASSERT_TRUE(with_pooled_session(pool, account(), std::ref(op)));
  // Run 1 fails on the reused session; run 2 on a new one succeeds: only success is seen.
  EXPECT_EQ(*with_pooled_session(pool, account(), std::ref(op)), 2);
  EXPECT_EQ(server.connects, 2);
  EXPECT_TRUE(server.wires[0]->client_hung_up());  // the stale session was closed, no LOGOUT
  EXPECT_EQ(server.wires[0]->sent(), "");
  ASSERT_TRUE(with_pooled_session(pool, account(), std::ref(op)));  // run 3 reuses
  // Runs 4 and 5 both fail: the second failure is the answer, after one reconnect.
  EXPECT_EQ(with_pooled_session(pool, account(), std::ref(op)).error().text(), "imap: run 5 failed");
  EXPECT_EQ(server.connects, 3);
  EXPECT_EQ(op.sessions.size(), 6u);
}

TEST(SessionPool, RefusedReconnectLeavesTheSlotEmpty) {
  FakeServer server;
  SessionPool pool = server.pool();
  ScriptedOp op{{true, false}, {}};
  ASSERT_TRUE(with_pooled_session(pool, account(), std::ref(op)));
  // Queued after the first connect, so it meets the reconnect that follows the failure of run 1.
  // The caller then gets the refusal and not "run 1 failed".
  server.refusals.push_back(BridgeError::imap("login: password refused; trying again in 30 min"));
  EXPECT_EQ(with_pooled_session(pool, account(), std::ref(op)).error().text(),
            "imap: login: password refused; trying again in 30 min");
  EXPECT_EQ(op.sessions.size(), 2u);
  // The next call connects again before running anything.
  EXPECT_EQ(*with_pooled_session(pool, account(), std::ref(op)), 2);
  // The first connect, the refused one and the new one make three.
  EXPECT_EQ(server.connects, 3);
}

TEST(SessionPool, SlotsAreKeyedByHostPortUserAndSecurity) {
  FakeServer server;
  SessionPool pool = server.pool();
  ScriptedOp op;
  ImapSettings other_port = account();
  other_port.port = 143;
  ImapSettings other_case = account();
  other_case.host = "MAIL.test";
  // The fourth entry repeats the first and finds its session, so four calls need three connects.
  // Hosts that differ in case alone get separate slots.
  for (const auto& s : {account(), other_port, other_case, account()}) ASSERT_TRUE(with_pooled_session(pool, s, std::ref(op)));
  EXPECT_EQ(server.connects, 3);
}

}  // namespace
}  // namespace bridge
