#include <gtest/gtest.h>

#include "imap/imap_connect.h"
#include "imap_wire.h"

namespace bridge {
namespace {

using testing::ImapWire;

// Plain IMAP never reaches the network, so these show the order of the gate, the
// security check and the recording without a server.
ImapSettings plain(std::string user, std::string secret) {
  return {"Mail.Example.com", std::move(user), std::move(secret), 143, ImapSecurity::None};
}

TEST(ImapConnect, GateIsAskedFirstAndItsRefusalIsNotRecorded) {
  SignInGate gate;
  ConnectOptions options;
  ImapSettings refused = plain("ann", "pw1");
  gate.record(sign_in_keys(refused), SignInOutcome::Refusal, SignInGate::Clock::now());

  auto r = imap_connect(refused, gate, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "imap: login: password refused; trying again in 30 min");
  EXPECT_FALSE(gate.server_is_settled("mail.example.com"));

  // Past the gate, plain IMAP is refused and counts as an other failure.
  auto other = imap_connect(plain("ann", "pw2"), gate, options);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "config: Plain IMAP is not supported \u2014 choose SSL or STARTTLS");
  EXPECT_TRUE(gate.server_is_settled("mail.example.com"));
  EXPECT_EQ(imap_connect(refused, gate, options).error().text(), "imap: login: password refused; trying again in 30 min");
}

// The server's own NO decides: to LOGIN it is a refusal (with the text users have
// always read), to AUTHENTICATE XOAUTH2 it is not.
TEST(ImapConnect, ANoToLoginCarriesTheRefusalCause) {
  ImapSettings s = plain("ann", "pw");
  ImapWire password("* OK ready\r\nA1 NO [AUTHENTICATIONFAILED] nope\r\n");
  auto refused = imap_oauth_sign_in(password.client(), s, false, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "imap: login: no response: [AUTHENTICATIONFAILED] nope");
  EXPECT_EQ(classify_sign_in(&refused.error()), SignInOutcome::Refusal);

  ImapWire provider("* OK ready\r\n+ \r\nA1 NO [AUTHENTICATIONFAILED] bad token\r\n");
  auto token = [](const ImapSettings&) -> BResult<std::optional<std::string>> { return std::optional<std::string>("tok"); };
  auto other = imap_oauth_sign_in(provider.client(), s, false, token);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "imap: login (provider): no response: [AUTHENTICATIONFAILED] bad token");
  EXPECT_EQ(classify_sign_in(&other.error()), SignInOutcome::OtherFailure);
}

}  // namespace
}  // namespace bridge
