#include "secrets/token_cache.h"

#include "core/request_secrets.h"
#include "core/settings.h"
#include "fmt/format.h"
#include "secrets/oauth_provider.h"

namespace bridge {
namespace {

constexpr std::chrono::seconds kReuseMargin{120};
constexpr uint64_t kDefaultLifetimeSeconds = 3600;

BridgeError signed_out(const OAuthProvider& provider) {
  return BridgeError::auth(fmt::format(
      "{} signed this account out. Sign in again in Settings > Accounts.", provider.display_name));
}

// now + seconds, clamped to the latest representable time point.
MonotonicTime expiry_after(MonotonicTime now, uint64_t seconds) {
  using std::chrono::duration_cast;
  // The cast rounds down to whole seconds, so a count below room fits. Without the check, an
  // expires_in near the uint64_t maximum would overflow the signed arithmetic below.
  auto room = duration_cast<std::chrono::seconds>(MonotonicTime::max() - now).count();
  if (room < 0 || seconds >= static_cast<uint64_t>(room)) return MonotonicTime::max();
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

BResult<std::string> refresh_token_for(CredentialStore& store, const OAuthProvider& provider,
                                       const std::string& key) {
  // "pending-7" stops here as signed out with no store lookup, while "7" goes on to read
  // "oauth.7".
  if (key.compare(0, 8, "pending-") == 0) return fail(signed_out(provider));
  TRY(std::optional<std::string> stored, credential_get(store, "oauth." + key));
  if (!stored || stored->empty()) return fail(signed_out(provider));
  return std::move(*stored);
}

}  // namespace

TokenServices real_token_services() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](const HttpRequest& request) { return http_send(request); }};
}

BResult<std::string> provider_access_token(AccessTokens& tokens, ProviderKind kind,
                                           const std::string& key) {
  const TokenServices& services = tokens.services;
  CachedToken& entry = tokens.cache.entries[key];
  // The comparison is strict: exactly 120 s left already refreshes.
  if (entry.access_token && entry.expires_at > services.now() + kReuseMargin) {
    note_secret(*entry.access_token);
    return *entry.access_token;
  }

  OAuthProvider provider = oauth_provider(kind);
  TRY(std::string refresh_token, refresh_token_for(tokens.store, provider, key));
  note_secret(refresh_token);
  TRY(OAuthClient client, oauth_client(kind));
  if (client.client_secret) note_secret(*client.client_secret);
  const char* endpoint_setting =
      kind == ProviderKind::Google ? settings::kGoogleTokenEndpoint : settings::kMicrosoftTokenEndpoint;
  if (auto https = settings::require_https(endpoint_setting, provider.token_endpoint); !https)
    return fail(BridgeError::config(https.error()));
  TRY(TokenAnswer answer,
      send_refresh(services.send, refresh_request(provider, client, refresh_token)));
  for (const auto* secret : {&answer.access_token, &answer.refresh_token})
    if (*secret) note_secret(**secret);

  // An error member wins even when the reply also carries a token.
  if (answer.error) {
    if (*answer.error == "invalid_grant") return fail(signed_out(provider));
    return fail(BridgeError::auth(
        fmt::format("{} sign-in failed ({}).", provider.display_name,
                    oauth_error_detail(*answer.error, answer.error_description))));
  }
  if (!answer.access_token) return fail(signed_out(provider));
  // Saving comes first, so a failed write returns its error with the cache unchanged. An empty or
  // identical token causes no write.
  if (answer.refresh_token && !answer.refresh_token->empty() &&
      *answer.refresh_token != refresh_token) {
    TRY_STATUS(credential_set(tokens.store, "oauth." + key, *answer.refresh_token));
  }
  entry.access_token = *answer.access_token;
  // The clock is read again after the reply. With the default of 3600 s the token is reused for
  // just under 3480 s; a lifetime of 120 s or less means the next call refreshes again.
  entry.expires_at = expiry_after(services.now(),
                                  answer.expires_in.value_or(kDefaultLifetimeSeconds));
  return *entry.access_token;
}

}  // namespace bridge
