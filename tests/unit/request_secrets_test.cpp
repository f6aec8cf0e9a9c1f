#include <gtest/gtest.h>

#include <string>

#include "core/request_secrets.h"
#include "core/sasl.h"
#include "core/text.h"

namespace bridge {
namespace {

using namespace std::string_literals;

TEST(ShownErrors, ControlCharactersAreEscapedAsTheQuotedFormWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"no folder named \x1b[2J\x1b]0;owned\x07 here", "no folder named \\u{1b}[2J\\u{1b}]0;owned\\u{7} here"},
      {"a\r\nb\tc\0d\x7f"s, "a\\r\\nb\\tc\\0d\\u{7f}"},
      {"C1 \xc2\x9b" "31m and \xc2\x85", "C1 \\u{9b}31m and \\u{85}"},
      // Quotes, backslashes, format characters and other text stay as they are.
      {"\\Trash \"Gr\xc3\xbc\xc3\x9f" "e\" \xe2\x80\xae", "\\Trash \"Gr\xc3\xbc\xc3\x9f" "e\" \xe2\x80\xae"},
      {"bad \xff byte", "bad \xff byte"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_control_characters(text), shown) << text;
}

// The secrets noted during a request are replaced in the error text shown for
// it, also in the forms a server could echo them in; the rest of the text and
// other requests are left alone.
TEST(ShownErrors, SecretsOfTheRequestAreRedacted) {
  RequestSecrets outer;
  note_secret("outer-pass");
  {
    RequestSecrets request;
    note_secret("pa\"ss w\\ord");
    note_secret("re_KEY");
    note_secret("re_KEY_longer");
    note_secret("");
    EXPECT_EQ(request.shown("login: no response: LOGIN \"ann\" \"pa\\\"ss w\\\\ord\" refused"),
              "login: no response: LOGIN \"ann\" \"[redacted]\" refused");
    EXPECT_EQ(request.shown("{\"error\":\"key pa\\\"ss w\\\\ord bad\"} refresh_token=pa%22ss%20w%5Cord"),
              "{\"error\":\"key [redacted] bad\"} refresh_token=[redacted]");
    EXPECT_EQ(request.shown("401: re_KEY_longer, re_KEY, pa\"ss w\\ord, outer-pass\n"),
              "401: [redacted], [redacted], [redacted], outer-pass\\n");
  }
  EXPECT_EQ(outer.shown("outer-pass re_KEY"), "[redacted] re_KEY");
}

// A refusal may quote the base64 line that carried the secret; the user name's
// own line (LOGIN's first) is no secret.
TEST(ShownErrors, SignInEncodingsOfTheSecretAreRedacted) {
  struct Case {
    SaslMechanism mechanism;
    std::string secret, refusal, shown;
  };
  const Case cases[] = {
      {SaslMechanism::Plain, "pa ss", "535 AGFubgBwYSBzcw== / YW5uAGFubgBwYSBzcw== / pa ss",
       "535 [redacted] / [redacted] / [redacted]"},
      {SaslMechanism::Login, "pa ss", "535 YW5u then cGEgc3M=", "535 YW5u then [redacted]"},
      {SaslMechanism::XOAuth2, "ya29.t", "NO (you sent dXNlcj1hbm4BYXV0aD1CZWFyZXIgeWEyOS50AQE=)",
       "NO (you sent [redacted])"},
  };
  for (const auto& c : cases) {
    RequestSecrets request;
    note_sign_in_secret(c.mechanism, "ann", c.secret);
    EXPECT_EQ(request.shown(c.refusal), c.shown) << c.refusal;
  }
}

TEST(ShownErrors, ShortSecretsNeverRedactTheMarker) {
  RequestSecrets request;
  note_secret("d");
  note_secret("e");
  EXPECT_EQ(request.shown("dead end"), "[redacted][redacted]a[redacted] [redacted]n[redacted]");
}

TEST(ShownErrors, OutsideARequestNothingIsKept) {
  note_secret("loose");
  RequestSecrets request;
  EXPECT_EQ(request.shown("loose"), "loose");
}

}  // namespace
}  // namespace bridge
