// The run's access-token cache and the acquisition of a token through it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/bridge_error.h"
#include "secrets/credential_store.h"
#include "secrets/credentials.h"
#include "secrets/token_refresh.h"

namespace bridge {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct CachedToken {
  std::optional<std::string> access_token;
  MonotonicTime expires_at{};  // meaningful only with an access token
};

// Keyed by the account-id text of a provider credential (not by provider).
// The refresh token is never cached. Unlocked: the program serves one request at
// a time and starts no threads, so token work already runs one account at a time.
struct TokenCache {
  std::map<std::string, CachedToken> entries;
};

// What an acquisition needs from the outside; tests pass their own clock and transport.
struct TokenServices {
  std::function<MonotonicTime()> now;
  HttpTransport send;
};
TokenServices real_token_services();

// The access tokens of one run: the cache, and the credential store and services
// a refresh uses.
struct AccessTokens {
  CredentialStore& store;
  TokenServices services;
  TokenCache cache;
};

// A valid access token for the account-id text of a provider credential: the
// cached token while more than 120 s of it remain, else a refresh with the refresh
// token read from the credential store under "oauth.{key}". Errors: Auth (signed
// out, sign-in refused), Config (credential store, missing client identifier or
// secret), Http (the token request).
BResult<std::string> provider_access_token(AccessTokens& tokens, ProviderKind provider,
                                           const std::string& key);

}  // namespace bridge
