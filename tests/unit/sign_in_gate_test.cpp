/*
 * Tests how repeated sign-in refusals hold back later attempts, on made-up times, so nothing
 * waits. Settings with a host, user and secret become a server key and a login key; a test records
 * outcomes under such keys at offsets from one start time, then asks whether a further sign-in may
 * go ahead. The helpers that build keys, round the waiting time and classify errors are tested on
 * their own first. Recorded outcomes build up within a test but not across tests, as each runs on
 * a new fixture.
 */
#include <gtest/gtest.h>

#include "fmt/format.h"
#include "imap/sign_in_gate.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = SignInGate::Clock;

// Pins exact digests; the login key expected in the next test ends in the second one, so the two
// must change together.
TEST(SecretFingerprint, SipHash13OverTheSecretAndFF) {
  EXPECT_EQ(secret_fingerprint(""), "30f82dab1de0fcfa");
  EXPECT_EQ(secret_fingerprint("secret"), "bcd78d04e70b7b1f");
}

ImapSettings settings(std::string host, std::string user, std::string secret) {
  ImapSettings s;
  s.host = std::move(host);
  s.username = std::move(user);
  s.secret = std::move(secret);
  return s;
}

TEST(SignInKeys, TrimmedLowerCasedHostAndUserWithFingerprint) {
  auto keys = sign_in_keys(settings(" IMAP.Example.COM\t", " Ann@Ex.com ", "secret"));
  EXPECT_EQ(keys.server, "imap.example.com");
  EXPECT_EQ(keys.login, "ann@ex.com@imap.example.com#bcd78d04e70b7b1f");
  EXPECT_EQ(login_key_account_part(keys.login), "ann@ex.com@imap.example.com");
  // A key without a '#' comes back whole.
  EXPECT_EQ(login_key_account_part("no-hash"), "no-hash");
  EXPECT_NE(sign_in_keys(settings("h", "u", "other")).login, sign_in_keys(settings("h", "u", "secret")).login);
}

TEST(SignInGate, MinutesLeft) {
  // The cases fit dropping the fraction of a second, then rounding up to minutes, with 1 as the
  // least: 60900 ms counts as 60 s and gives 1, while 61000 ms gives 2.
  const std::pair<milliseconds, uint64_t> cases[] = {
      {milliseconds(1800000), 30}, {milliseconds(1799900), 30}, {milliseconds(61000), 2},
      {milliseconds(60900), 1},    {milliseconds(300), 1},      {milliseconds(0), 1}};
  for (auto [left, minutes] : cases) EXPECT_EQ(minutes_left(left), minutes) << left.count();
}

// The refusal is known by its cause (which imap_connect gives a NO to LOGIN, see
// imap_connect_test), whatever its words: rewording the text changes nothing, and
// a text that only looks like a refusal is none.
TEST(SignInGate, ClassifiesByTheRefusalCauseNotByTheText) {
  using Cause = BridgeError::Cause;
  BridgeError no = BridgeError::imap("login: no response: [AUTHENTICATIONFAILED] nope").because(Cause::LoginRefused);
  BridgeError reworded = BridgeError::imap("the server turned the password down").because(Cause::LoginRefused);
  // Same words as the first error but no cause set, so it must not count as a refusal.
  BridgeError look_alike = BridgeError::imap("login: no response: [AUTHENTICATIONFAILED] nope");
  BridgeError provider = BridgeError::imap("login (provider): no response: nope");
  BridgeError timeout = BridgeError::imap("login: no answer from h in time");
  BridgeError bad = BridgeError::imap("login: bad response: x");
  BridgeError config = BridgeError::config("login: no response");
  for (auto* e : {&no, &reworded}) EXPECT_EQ(classify_sign_in(e), SignInOutcome::Refusal) << e->message;
  for (auto* e : {&look_alike, &provider, &timeout, &bad, &config})
    EXPECT_EQ(classify_sign_in(e), SignInOutcome::OtherFailure) << e->message;
  // A null pointer stands for a sign-in without an error.
  EXPECT_EQ(classify_sign_in(nullptr), SignInOutcome::Success);
}

class GateTest : public ::testing::Test {
 protected:
  // Gives the error text of a held-back sign-in, or an empty string when the gate lets it through.
  std::string check(const SignInKeys& k, Clock::duration at) {
    auto r = gate.check(k, t0 + at);
    return r ? "" : r.error().text();
  }
  SignInGate gate;
  Clock::time_point t0 = Clock::now();
  // The capitals in this host vanish in the key, so all four logins share one server.
  SignInKeys ann = sign_in_keys(settings("Mail.Example.com", "ann", "pw1"));
  SignInKeys ann_new_password = sign_in_keys(settings("mail.example.com", "ann", "pw2"));
  SignInKeys bob = sign_in_keys(settings("mail.example.com", "bob", "pw"));
  // No test records a refusal for this login, so whatever holds it back comes from the server's
  // state.
  SignInKeys carl_oauth = sign_in_keys(settings("mail.example.com", "carl", "\x01oauth:google:7"));
};

TEST_F(GateTest, RefusedPasswordWaitsThirtyMinutes) {
  gate.record(ann, SignInOutcome::Refusal, t0);
  EXPECT_EQ(check(ann, seconds(0)), "imap: login: password refused; trying again in 30 min");
  // 1800 - 1739 leaves 61 s, which shows as 2 min.
  EXPECT_EQ(check(ann, seconds(1739)), "imap: login: password refused; trying again in 2 min");
  EXPECT_EQ(check(ann, milliseconds(1799700)), "imap: login: password refused; trying again in 1 min");
  EXPECT_EQ(check(ann, seconds(1800)), "");
  // Another password of the same user is tried at once, and so is another user.
  EXPECT_EQ(check(ann_new_password, seconds(1)), "");
  EXPECT_EQ(check(bob, seconds(1)), "");
}

TEST_F(GateTest, TwoAccountsRefusedWithinTenMinutesBlockTheServer) {
  gate.record(ann, SignInOutcome::Refusal, t0);
  // 599.9 s after the first refusal is still inside the window, and the block runs from this
  // second one: at 600 s, 1799.9 s are left, shown as 30 min.
  gate.record(bob, SignInOutcome::Refusal, t0 + milliseconds(599900));
  std::string blocked = "imap: login: mail.example.com turned down several sign-ins; trying again in 30 min";
  // The server's block takes precedence over ann's own wait, which would show another text.
  for (const auto& k : {ann, ann_new_password, bob, carl_oauth}) EXPECT_EQ(check(k, seconds(600)), blocked);
  EXPECT_EQ(check(carl_oauth, seconds(600 + 1800)), "");
}

TEST_F(GateTest, SameAccountTwiceOrRefusalsTenMinutesApartDoNotBlock) {
  gate.record(ann, SignInOutcome::Refusal, t0);
  // Both logins have the same account part, so this counts as one account refused twice.
  gate.record(ann_new_password, SignInOutcome::Refusal, t0 + seconds(10));
  EXPECT_EQ(check(bob, seconds(11)), "");
  gate.record(bob, SignInOutcome::Refusal, t0 + seconds(610));  // ann's last refusal is 600 s old
  EXPECT_EQ(check(carl_oauth, seconds(611)), "");
}

TEST_F(GateTest, BlocksGrowUntilASuccess) {
  Clock::duration at = seconds(0);
  // Captures the offset by reference, so each round records its two refusals at the time reached
  // by then.
  auto block_twice = [&] {
    gate.record(ann, SignInOutcome::Refusal, t0 + at);
    gate.record(bob, SignInOutcome::Refusal, t0 + at);
  };
  // The block doubles from 30 minutes and stays at 240. Every round starts just as the previous
  // block ends.
  for (int minutes : {30, 60, 120, 240, 240}) {
    block_twice();
    EXPECT_EQ(check(carl_oauth, at),
              fmt::format("imap: login: mail.example.com turned down several sign-ins; trying again in {} min", minutes));
    at += seconds(minutes * 60);
    EXPECT_EQ(check(carl_oauth, at), "");
  }
  // A success of a third account on the server is enough to bring the next block back to 30 min.
  gate.record(carl_oauth, SignInOutcome::Success, t0 + at);
  block_twice();
  EXPECT_EQ(check(carl_oauth, at), "imap: login: mail.example.com turned down several sign-ins; trying again in 30 min");
}

TEST_F(GateTest, SuccessForgetsTheAccountsRefusals) {
  gate.record(ann, SignInOutcome::Refusal, t0);
  gate.record(ann_new_password, SignInOutcome::Success, t0 + seconds(1));
  // The success with the new password dropped ann's earlier refusal from the server's count, so
  // bob's is the only one left.
  gate.record(bob, SignInOutcome::Refusal, t0 + seconds(2));
  EXPECT_EQ(check(carl_oauth, seconds(3)), "");
  // The old password still has its own wait: 1797 s left, rounded up to 30 min. Only a success
  // with that same password lifts it below.
  EXPECT_EQ(check(ann, seconds(3)), "imap: login: password refused; trying again in 30 min");
  gate.record(ann, SignInOutcome::Success, t0 + seconds(4));
  EXPECT_EQ(check(ann, seconds(5)), "");
}

TEST_F(GateTest, SettledServers) {
  // A server with no recorded outcome is not settled; after that, the latest outcome decides, and
  // a refusal unsettles it again.
  EXPECT_FALSE(gate.server_is_settled(ann.server));
  gate.record(ann, SignInOutcome::OtherFailure, t0);
  EXPECT_TRUE(gate.server_is_settled(ann.server));
  EXPECT_EQ(check(ann, seconds(0)), "");  // an other failure holds nothing back
  gate.record(bob, SignInOutcome::Refusal, t0);
  EXPECT_FALSE(gate.server_is_settled(ann.server));
  gate.record(carl_oauth, SignInOutcome::Success, t0);
  EXPECT_TRUE(gate.server_is_settled(ann.server));
}

}  // namespace
}  // namespace bridge
