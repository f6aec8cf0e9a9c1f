// The process-wide access-token cache and the acquisition of a token through it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/bridge_error.h"
#include "secrets/credentials.h"
#include "secrets/token_refresh.h"

namespace bridge {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct CachedToken {
  std::optional<std::string> access_token;
  MonotonicTime expires_at{};  // meaningful only with an access token
};

// Keyed by the account-id text of a provider credential (not by provider).
// The mutex is held for a whole acquisition, token request included, so token
// work runs one account at a time. The refresh token is never cached.
struct TokenCache {
  std::mutex lock;
  std::map<std::string, CachedToken> entries;
};

TokenCache& process_token_cache();

// What an acquisition needs from the outside; tests pass their own clock and transport.
struct TokenServices {
  std::function<MonotonicTime()> now;
  HttpTransport send;
};
TokenServices real_token_services();

// The cached token while more than 120 s of it remain, else a refresh with the
// refresh token read from the credential store under "oauth.{key}".
BResult<std::string> acquire_access_token(TokenCache& cache, const TokenServices& services,
                                          ProviderKind provider, const std::string& key);

}  // namespace bridge
