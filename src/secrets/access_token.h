// Provider access tokens for accounts that sign in with Google or Microsoft.
#pragma once

#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "secrets/credentials.h"

namespace bridge {

// True when the host, trimmed, equals one of the provider's IMAP or SMTP hosts
// (ASCII letters compared without case).
bool provider_owns_host(ProviderKind provider, std::string_view host);

// An access token for the account-id text of a provider credential, from the
// process-wide cache or refreshed at the provider's token endpoint.
// Errors: Auth, Config or Http.
BResult<std::string> provider_access_token(ProviderKind provider, const std::string& account_id_text);

}  // namespace bridge
