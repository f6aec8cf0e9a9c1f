// Access tokens for accounts that sign in with Google or Microsoft, and the
// rule that keeps such an account's token away from other servers.
#pragma once

#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "secrets/credentials.h"

namespace bridge {

// True when the host, trimmed, equals the provider's IMAP or SMTP host
// (ASCII letters compared without case). Call before fetching any token; on
// false fail with provider_host_refused(provider).
bool provider_owns_host(ProviderKind provider, std::string_view host);

// Auth "This account signs in with {0}, so it only connects to {0}'s servers."
BridgeError provider_host_refused(ProviderKind provider);

// A valid access token for the account-id text of a provider credential, from
// the process-wide cache or refreshed at the token endpoint. Errors: Auth
// (signed out, sign-in refused), Config (credential store, missing client
// identifier or secret), Http (the token request).
BResult<std::string> provider_access_token(ProviderKind provider,
                                           const std::string& account_id_text);

}  // namespace bridge
