// Access tokens for accounts that sign in with Google or Microsoft, and the
// rule that keeps such an account's token away from other servers.
#pragma once

#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "secrets/credentials.h"
#include "secrets/token_cache.h"

namespace bridge {

// True when the host, trimmed, equals the provider's IMAP or SMTP host
// (ASCII letters compared without case). Call before fetching any token; on
// false fail with provider_host_refused(provider).
bool provider_owns_host(ProviderKind provider, std::string_view host);

// Auth "This account signs in with {0}, so it only connects to {0}'s servers."
BridgeError provider_host_refused(ProviderKind provider);

// The token itself: provider_access_token (token_cache.h).

}  // namespace bridge
