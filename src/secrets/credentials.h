// Account secrets: database columns, credential-store markers and provider sign-ins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "secrets/credential_store.h"

namespace bridge {

enum class ProviderKind { Google, Microsoft };

// The secrets of one account, each optional. Provider accounts carry the
// provider credential text (0x01 "oauth:" id ":" account id) for IMAP and SMTP.
struct Credentials {
  std::optional<std::string> imap;
  std::optional<std::string> smtp;
  std::optional<std::string> resend;
};

struct OAuthCredential {
  ProviderKind provider;
  std::string account_id;  // the text after the second colon; may be empty
};

std::optional<ProviderKind> provider_from_id(std::string_view id);
std::string_view provider_id(ProviderKind kind);
std::optional<ProviderKind> parse_oauth_marker(std::string_view column);
std::optional<OAuthCredential> parse_oauth_credential(std::string_view secret);
std::string provider_credential_text(ProviderKind kind, int64_t account_id);

// Reads "parvel" then the older "tolv-mail" service (moving a legacy entry).
BResult<std::optional<std::string>> credential_get(CredentialStore& store, const std::string& user);
BResult<void> credential_set(CredentialStore& store, const std::string& user,
                             const std::string& secret);

// A column's secret: absent, the credential store's entry, or the text itself. Never fails.
std::optional<std::string> stored_secret(CredentialStore& store,
                                         const std::optional<std::string>& column,
                                         const std::string& user);

// The credential-store services: the current one and the older one read as a fallback.
inline constexpr const char* kCredentialService = "parvel";
inline constexpr const char* kLegacyCredentialService = "tolv-mail";

// Deletes the account's entries (imap, smtp, resend, oauth) under both services,
// ignoring every failure. The older service is skipped for a user name whose deletion
// under "parvel" failed for a reason other than a missing entry.
void delete_account_entries(CredentialStore& store, int64_t account_id);

}  // namespace bridge
