// Provider descriptions, the token endpoint's reply, error details and the host rule.
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "secrets/access_token.h"
#include "secrets/oauth_provider.h"
#include "secrets/token_answer.h"
#include "secrets/token_refresh.h"

namespace bridge {
namespace {

using testing::ScopedEnv;

// Members outside the known set are skipped whole: the access_token inside extra is neither taken
// as the token nor counted as a repeat of the outer one.
TEST(TokenAnswer, DecodesMembersAndIgnoresOthers) {
  auto a = decode_token_answer(
      R"({"access_token":"at","expires_in":3599,"id_token":"idt","refresh_token":"rt",)"
      R"("scope":"s","token_type":"Bearer","extra":{"access_token":1,"x":[1,2]}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->access_token, "at");
  EXPECT_EQ(a->expires_in, 3599u);
  EXPECT_EQ(a->id_token, "idt");
  EXPECT_EQ(a->refresh_token, "rt");
  EXPECT_EQ(a->scope, "s");
  EXPECT_FALSE(a->error);
  EXPECT_FALSE(a->error_description);

  // A null member reads as absent, whatever type it would otherwise need.
  auto nulls = decode_token_answer(
      R"({"access_token":null,"expires_in":null,"refresh_token":null,"error":null,)"
      R"("error_description":null,"id_token":null,"scope":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->access_token);
  EXPECT_FALSE(nulls->expires_in);
  EXPECT_FALSE(nulls->refresh_token);
  EXPECT_FALSE(nulls->error);

  // 18446744073709551615 is the largest 64-bit unsigned value and must come through exactly; a
  // detour through a double would round it.
  auto big = decode_token_answer(R"({"expires_in":18446744073709551615})");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->expires_in, UINT64_MAX);
  auto minus_zero = decode_token_answer(R"({"expires_in":-0})");
  ASSERT_TRUE(minus_zero) << minus_zero.error();
  EXPECT_EQ(minus_zero->expires_in, 0u);
  // Duplicates of members we do not read are not our concern.
  EXPECT_TRUE(decode_token_answer(R"({"token_type":"a","token_type":"b","access_token":"t"})"));
}

// The body must be one JSON object in valid UTF-8, with no byte order mark before it and no second
// value after it. A known member may appear once only, even if its first value is null, and must
// have its own type. expires_in takes only an integer written without fraction or exponent, so
// 3600.0 and 1e3 are refused, and 18446744073709551616 is one past the largest value.
TEST(TokenAnswer, RefusesWhatIsNotAStrictAnswer) {
  const char* bodies[] = {
      R"({"access_token":"a","access_token":"b"})",
      R"({"access_token":null,"access_token":"b"})",
      R"({"error":"x","expires_in":1,"error":"y"})",
      R"({"expires_in":"3600"})",
      R"({"expires_in":-1})",
      R"({"expires_in":3600.0})",
      R"({"expires_in":1e3})",
      R"({"expires_in":18446744073709551616})",
      R"({"access_token":7})",
      R"({"refresh_token":true})",
      R"({"error":{"code":1}})",
      R"({"error_description":["x"]})",
      R"({"scope":1})",
      R"({"id_token":false})",
      R"(["at",3600])",
      R"("at")",
      R"(null)",
      R"({"access_token":"a"} {})",
      R"({"access_token":"a")",
      "<html><body>Bad Gateway</body></html>",
      "",
      "{\"access_token\":\"\xff\"}",
      "\xEF\xBB\xBF{\"access_token\":\"a\"}",
  };
  for (const char* body : bodies) EXPECT_FALSE(decode_token_answer(body)) << body;
}

// Error text tends to be shown or logged, so it must carry no token: the first body breaks off
// inside one, and the second may name the repeated field but not its values.
TEST(TokenAnswer, ReasonNeverQuotesTheBody) {
  auto a = decode_token_answer(R"({"access_token":"ya29.secret-part)");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().find("secret"), std::string::npos) << a.error();
  auto dup = decode_token_answer(R"({"refresh_token":"1//s","refresh_token":"1//t"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `refresh_token`");
}

// The detail is the code that opens the description when it is AADSTS in capitals plus at least
// one digit, ended by the colon or the end of the text; otherwise it is the error value.
// AADSTS50173x has a letter after the digits and so falls back to invalid_request.
TEST(OAuthErrorDetail, AadstsCodeOrErrorText) {
  struct Case {
    const char* error;
    std::optional<std::string> description;
    const char* detail;
  };
  const Case cases[] = {
      {"invalid_client", "AADSTS700082: The refresh token has expired", "AADSTS700082"},
      {"invalid_request", "AADSTS50173: The provided grant has expired", "AADSTS50173"},
      {"invalid_request", "AADSTS1", "AADSTS1"},
      {"invalid_request", "AADSTS", "invalid_request"},
      {"invalid_request", "AADSTS50173x: trailing letter", "invalid_request"},
      {"invalid_request", "aadsts50173: lower case", "invalid_request"},
      {"invalid_request", " AADSTS50173: leading blank", "invalid_request"},
      {"invalid_client", "The OAuth client was not found.", "invalid_client"},
      {"invalid_client", std::nullopt, "invalid_client"},
      {"", std::nullopt, ""},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(oauth_error_detail(c.error, c.description), c.detail)
        << (c.description ? *c.description : "(none)");
}

// The whole name is compared after trimming and without regard to case; trimming covers Unicode
// blanks such as U+3000 and U+00A0. An added prefix or suffix, the bare parent domain and a
// trailing dot all make a different host, and one provider's host is refused for the other.
TEST(ProviderHostRule, OwnHostsOnly) {
  struct Case {
    ProviderKind provider;
    const char* host;
    bool owned;
  };
  const Case cases[] = {
      {ProviderKind::Google, "imap.gmail.com", true},
      {ProviderKind::Google, "smtp.gmail.com", true},
      {ProviderKind::Google, "  SMTP.Gmail.COM \t", true},
      {ProviderKind::Google, "\u3000imap.gmail.com\u00a0", true},
      {ProviderKind::Google, "evil-imap.gmail.com", false},
      {ProviderKind::Google, "imap.gmail.com.evil.example", false},
      {ProviderKind::Google, "gmail.com", false},
      {ProviderKind::Google, "imap.gmail.com.", false},
      {ProviderKind::Google, "outlook.office365.com", false},
      {ProviderKind::Google, "", false},
      {ProviderKind::Microsoft, "outlook.office365.com", true},
      {ProviderKind::Microsoft, "SMTP.OFFICE365.COM", true},
      {ProviderKind::Microsoft, "mail.outlook.office365.com", false},
      {ProviderKind::Microsoft, "imap.gmail.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(provider_owns_host(c.provider, c.host), c.owned) << c.host;
  EXPECT_EQ(provider_host_refused(ProviderKind::Microsoft).text(),
            "This account signs in with Microsoft, so it only connects to Microsoft's servers.");
}

TEST(ProviderHostRule, FollowsHostSettings) {
  // The setting replaces the built-in host instead of adding to it, so imap.gmail.com is no longer
  // owned while it is in force.
  ScopedEnv imap("PARVEL_BRIDGE_GOOGLE_IMAP_HOST", "imap.test.example");
  EXPECT_TRUE(provider_owns_host(ProviderKind::Google, "IMAP.test.example"));
  EXPECT_FALSE(provider_owns_host(ProviderKind::Google, "imap.gmail.com"));
}

TEST(OAuthClient, IdentifiersComeFromTheEnvironment) {
  struct Case {
    ProviderKind provider;
    // An absent value stands for a variable that is not set; an empty secret must count as not
    // configured too, as the second row shows.
    std::optional<std::string> id, secret;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {ProviderKind::Google, std::nullopt, "gsecret",
       "config: oauth client: the Google client identifier is not configured: set "
       "PARVEL_BRIDGE_GOOGLE_CLIENT_ID"},
      {ProviderKind::Google, "gid", "",
       "config: oauth client: the Google client secret is not configured: set "
       "PARVEL_BRIDGE_GOOGLE_CLIENT_SECRET"},
      {ProviderKind::Microsoft, std::nullopt, "gsecret",
       "config: oauth client: the Microsoft client identifier is not configured: set "
       "PARVEL_BRIDGE_MICROSOFT_CLIENT_ID"},
      {ProviderKind::Google, "gid", "gsecret", ""},
      {ProviderKind::Microsoft, "mid", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    bool google = c.provider == ProviderKind::Google;
    ScopedEnv id(google ? "PARVEL_BRIDGE_GOOGLE_CLIENT_ID" : "PARVEL_BRIDGE_MICROSOFT_CLIENT_ID",
                 c.id);
    // Set for the Microsoft rows too: a Google secret must not make up for a missing Microsoft
    // identifier.
    ScopedEnv secret("PARVEL_BRIDGE_GOOGLE_CLIENT_SECRET", c.secret);
    auto client = oauth_client(c.provider);
    if (*c.error) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ(client->client_id, *c.id);
    // Only Google's client carries a secret; for Microsoft it must be absent, not empty.
    EXPECT_EQ(client->client_secret, google ? c.secret : std::nullopt);
  }
}

TEST(RefreshRequest, FormFieldsInOrder) {
  OAuthProvider google = oauth_provider(ProviderKind::Google);
  // The refresh token holds characters that matter in a form body: 1//r t+=& must become
  // 1%2F%2Fr%20t%2B%3D%26. The plus has to be escaped, since a form decoder reads a bare one as a
  // blank.
  HttpRequest g = refresh_request(google, {"gid.apps", "g s&c"}, "1//r t+=&");
  EXPECT_EQ(g.method, "POST");
  EXPECT_EQ(g.url, google.token_endpoint);
  EXPECT_EQ(g.body,
            "grant_type=refresh_token&refresh_token=1%2F%2Fr%20t%2B%3D%26&client_id=gid.apps&"
            "client_secret=g%20s%26c");
  EXPECT_EQ(g.user_agent, "Parvel/0.5.1");
  EXPECT_EQ(g.timeout_seconds, 20);
  ASSERT_EQ(g.headers.size(), 1u);
  EXPECT_EQ(g.headers[0].first, "Content-Type");
  EXPECT_EQ(g.headers[0].second, "application/x-www-form-urlencoded");

  // Without a secret the client_secret pair is left out altogether rather than sent empty.
  HttpRequest m = refresh_request(oauth_provider(ProviderKind::Microsoft), {"mid", std::nullopt},
                                  "r");
  EXPECT_EQ(m.body, "grant_type=refresh_token&refresh_token=r&client_id=mid");
  EXPECT_EQ(m.url, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
}

TEST(RefreshRequest, StatusIgnoredBodyDecodedOrHttpError) {
  HttpRequest request;
  request.url = "https://token.test/token";
  // Replaces the network with a function that returns a fixed response, so only the handling of
  // status and body is tested.
  auto answer_with = [&](long status, std::string body) {
    return send_refresh([=](const HttpRequest&) -> Result<HttpResponse> {
      return HttpResponse{status, "", body};
    }, request);
  };
  // A 400 whose body decodes is a successful result carrying the error member, so the caller can
  // tell invalid_grant from an unreadable reply.
  auto refused = answer_with(400, R"({"error":"invalid_grant"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, "invalid_grant");

  // The body, not the 502, causes this error: HTML fails at its first byte, and the text names the
  // url but quotes none of the page.
  auto html = answer_with(502, "<html>Bad Gateway</html>");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().text(),
            "http: error decoding response body for url (https://token.test/token): invalid "
            "JSON at byte 1");

  // A transport failure leaves no body to decode and keeps its own text behind the http prefix.
  auto down = send_refresh([](const HttpRequest&) -> Result<HttpResponse> {
    return fail("error sending request for url (https://token.test/token): refused");
  }, request);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(),
            "http: error sending request for url (https://token.test/token): refused");
}

}  // namespace
}  // namespace bridge
