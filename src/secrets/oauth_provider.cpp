/*
 * Builds the description of a sign-in provider from settings and built-in defaults, and answers
 * from it which mail hosts belong to the provider. oauth_provider makes a new description at each
 * call, and both provider_owns_host and provider_host_refused go through it, so nothing is cached
 * here. oauth_client reads the app registration separately, because unlike the description it can
 * fail.
 */
#include "secrets/oauth_provider.h"

#include "core/settings.h"
#include "core/text.h"
#include "fmt/format.h"
#include "secrets/access_token.h"

namespace bridge {
namespace {

// An empty list gives an empty host, which provider_owns_host never matches.
std::string first_or_empty(const std::vector<std::string>& hosts) {
  return hosts.empty() ? std::string() : hosts.front();
}

// Passes the value on, or turns the setting's error text into a Config error that begins with
// "oauth client: ".
BResult<std::string> required_setting(Result<std::string> setting) {
  if (!setting) return fail(BridgeError::config("oauth client: " + setting.error()));
  return std::move(setting).value();
}

}  // namespace

OAuthProvider oauth_provider(ProviderKind kind) {
  using settings::value;
  // Any kind other than Google gets the Microsoft description below, and oauth_client divides them
  // the same way.
  if (kind == ProviderKind::Google) {
    return {
        .kind = kind,
        .id = "google",
        .display_name = "Google",
        .authorization_endpoint = value("GOOGLE_AUTHORIZATION_ENDPOINT",
                                        "https://accounts.google.com/o/oauth2/v2/auth"),
        .token_endpoint = settings::google_token_endpoint(),
        .sign_in_scopes = value("GOOGLE_SCOPES", "openid email https://mail.google.com/"),
        .mail_scope = value("GOOGLE_MAIL_SCOPE", "https://mail.google.com/"),
        .loopback_redirect_host = "127.0.0.1",
        .imap = {settings::google_imap_host(), 993, EndpointTls::Implicit},
        .smtp = {settings::google_smtp_host(), 465, EndpointTls::Implicit},
    };
  }
  // SMTP differs from Google's: port 587 starts in plain text and is upgraded with STARTTLS, while
  // 465 and both IMAP ports use TLS from the first byte.
  return {
      .kind = kind,
      .id = "microsoft",
      .display_name = "Microsoft",
      .authorization_endpoint =
          value("MICROSOFT_AUTHORIZATION_ENDPOINT",
                "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"),
      .token_endpoint = settings::microsoft_token_endpoint(),
      .sign_in_scopes = value("MICROSOFT_SCOPES",
                              "openid email offline_access "
                              "https://outlook.office.com/IMAP.AccessAsUser.All "
                              "https://outlook.office.com/SMTP.Send"),
      .mail_scope =
          value("MICROSOFT_MAIL_SCOPE", "https://outlook.office.com/IMAP.AccessAsUser.All"),
      .loopback_redirect_host = "localhost",
      // The first of Microsoft's IMAP hosts is the one its sign-in is for.
      .imap = {first_or_empty(settings::microsoft_imap_hosts()), 993, EndpointTls::Implicit},
      .smtp = {settings::microsoft_smtp_host(), 587, EndpointTls::StartTls},
  };
}

BResult<OAuthClient> oauth_client(ProviderKind kind) {
  if (kind == ProviderKind::Google) {
    // TRY returns the error at once, so with both settings missing only the client id is reported.
    TRY(std::string id, required_setting(settings::google_client_id()));
    TRY(std::string secret, required_setting(settings::google_client_secret()));
    return OAuthClient{std::move(id), std::move(secret)};
  }
  TRY(std::string id, required_setting(settings::microsoft_client_id()));
  // No secret is looked up for Microsoft; the empty optional tells the caller that there is none
  // to send.
  return OAuthClient{std::move(id), std::nullopt};
}

// The host rule of access_token.h lives here, beside the hosts it compares.
bool provider_owns_host(ProviderKind kind, std::string_view host) {
  std::string trimmed = trim(host);
  OAuthProvider provider = oauth_provider(kind);
  auto same = [&trimmed](const std::string& own) {
    // Without the test for empty, a blank host would match a provider host that is set to nothing.
    return !own.empty() && ascii_iequals(trimmed, own);
  };
  // The IMAP and SMTP hosts count alike, whichever protocol the caller wants. Of several Microsoft
  // IMAP hosts only the first is compared.
  return same(provider.imap.host) || same(provider.smtp.host);
}

BridgeError provider_host_refused(ProviderKind kind) {
  std::string name = oauth_provider(kind).display_name;
  return BridgeError::auth(
      fmt::format("This account signs in with {0}, so it only connects to {0}'s servers.", name));
}

}  // namespace bridge
