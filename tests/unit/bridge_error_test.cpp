/*
 * Pins the text users see for each kind of error, and the step that reduces a typed error to that
 * text. Callers further out get only the string, so a changed prefix changes visible messages.
 */
#include <gtest/gtest.h>

#include "core/bridge_error.h"

namespace bridge {
namespace {

TEST(BridgeError, TextFormIsPrefixThenMessageAndAuthIsBare) {
  // The kind's name goes in front once and the message is kept verbatim, even when it holds colons
  // itself: parse with "mime: x" gives "parse: mime: x". Auth messages are whole sentences, so
  // they get no prefix.
  const std::pair<BridgeError, const char*> cases[] = {
      {BridgeError::io("Connection refused (os error 111)"), "io: Connection refused (os error 111)"},
      {BridgeError::tls("bad certificate"), "tls: bad certificate"},
      {BridgeError::imap("login: password refused; trying again in 30 min"),
       "imap: login: password refused; trying again in 30 min"},
      {BridgeError::smtp("send: 554 no"), "smtp: send: 554 no"},
      {BridgeError::resend("422: {}"), "resend: 422: {}"},
      {BridgeError::parse("mime: x"), "parse: mime: x"},
      {BridgeError::config("keyring get: No matching entry found in secure storage"),
       "config: keyring get: No matching entry found in secure storage"},
      {BridgeError::http("error sending request"), "http: error sending request"},
      {BridgeError::auth("Google signed this account out. Sign in again in Settings > Accounts."),
       "Google signed this account out. Sign in again in Settings > Accounts."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(BridgeError, WithTextTurnsTheErrorIntoTheActionText) {
  Result<int> ok = with_text(BResult<int>(5));
  EXPECT_EQ(*ok, 5);
  // A void result has no value to carry over, but its error must still come through as text.
  Result<void> bad = with_text(BResult<void>(fail(BridgeError::auth("sentence."))));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "sentence.");
}

}  // namespace
}  // namespace bridge
