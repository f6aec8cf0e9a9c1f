/*
 * Decides where an account's secret comes from and keeps entries of the older service moving to
 * the current one. stored_secret looks at the database column and calls credential_get only for
 * the keychain marker; credential_get tries the current service, then the older one, and moves
 * what it finds there. credential_set and delete_account_entries clean up the older service as
 * well. The remaining functions translate between provider kinds and their text forms, without
 * touching a store.
 */
#include "secrets/credentials.h"

#include "core/request_secrets.h"
#include "fmt/format.h"
#include "secrets/credential_store.h"

namespace bridge {
namespace {

constexpr std::string_view kKeychainMarker = "__keychain__";
constexpr std::string_view kMarkerPrefix = "__oauth:";
constexpr std::string_view kMarkerSuffix = "__";
// The escape ends after 01 because "o" is no hex digit, so the prefix is seven characters long.
constexpr std::string_view kCredentialPrefix = "\x01oauth:";

BridgeError keyring_error(const char* step, const StoreError& e) {
  return BridgeError::config(fmt::format("{}: {}", step, e.description));
}

// Copies a legacy entry under the current service and deletes the old one once the copy
// is written; every failure leaves the legacy entry where it is.
void move_to_current_service(CredentialStore& store, const std::string& user,
                             const std::string& secret) {
  auto current = open_entry(kCredentialService, user);
  // The write must succeed before the removal below, or the only copy of the secret could be lost.
  if (!current || !store.write(*current, secret)) return;
  if (auto legacy = open_entry(kLegacyCredentialService, user))
    (void)store.remove(*legacy);
}

}  // namespace

std::optional<ProviderKind> provider_from_id(std::string_view id) {
  if (id == "google") return ProviderKind::Google;
  if (id == "microsoft") return ProviderKind::Microsoft;
  return std::nullopt;
}

std::string_view provider_id(ProviderKind kind) {
  // Everything but Google counts as Microsoft here, so a new kind needs its own case, as in
  // provider_from_id.
  return kind == ProviderKind::Google ? "google" : "microsoft";
}

std::optional<ProviderKind> parse_oauth_marker(std::string_view column) {
  // Ten is the prefix (8) plus the suffix (2), so the subtraction below cannot wrap.
  // "__oauth:google__" has 16 characters, which leaves 6 for "google".
  if (column.size() < 10 || !column.starts_with(kMarkerPrefix) || !column.ends_with(kMarkerSuffix))
    return std::nullopt;
  return provider_from_id(column.substr(
      kMarkerPrefix.size(), column.size() - kMarkerPrefix.size() - kMarkerSuffix.size()));
}

std::optional<OAuthCredential> parse_oauth_credential(std::string_view secret) {
  if (!secret.starts_with(kCredentialPrefix)) return std::nullopt;
  std::string_view rest = secret.substr(kCredentialPrefix.size());
  // Only the first colon after the prefix separates: "google:42" gives Google and "42", and
  // further colons stay in the account id, which is not checked to be a number.
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto provider = provider_from_id(rest.substr(0, colon));
  if (!provider) return std::nullopt;
  return OAuthCredential{*provider, std::string(rest.substr(colon + 1))};
}

std::string provider_credential_text(ProviderKind kind, int64_t account_id) {
  return fmt::format("{}{}:{}", kCredentialPrefix, provider_id(kind), account_id);
}

BResult<std::optional<std::string>> credential_get(CredentialStore& store, const std::string& user) {
  auto current = open_entry(kCredentialService, user);
  if (!current) return fail(keyring_error("keyring new", current.error()));
  auto secret = store.read(*current);
  if (secret) return std::optional<std::string>(std::move(*secret));
  // Only a missing entry leads on to the older service. After any other failure a current secret
  // may exist, and the older one could be out of date.
  if (!secret.error().no_entry()) return fail(keyring_error("keyring get", secret.error()));

  auto legacy = open_entry(kLegacyCredentialService, user);
  if (!legacy) return fail(keyring_error("keyring new (legacy)", legacy.error()));
  auto old_secret = store.read(*legacy);
  if (!old_secret) {
    // Missing under both services is a success without a value, not an error.
    if (old_secret.error().no_entry()) return std::optional<std::string>();
    return fail(keyring_error("keyring get (legacy)", old_secret.error()));
  }
  // The outcome of the move is not reported: the secret has been read and is returned either way.
  move_to_current_service(store, user, *old_secret);
  return std::optional<std::string>(std::move(*old_secret));
}

BResult<void> credential_set(CredentialStore& store, const std::string& user,
                             const std::string& secret) {
  auto current = open_entry(kCredentialService, user);
  if (!current) return fail(keyring_error("keyring new", current.error()));
  auto written = store.write(*current, secret);
  if (!written) return fail(keyring_error("keyring set", written.error()));
  // A failed removal does no harm to reads while the current entry exists, since credential_get
  // finds that one first.
  if (auto legacy = open_entry(kLegacyCredentialService, user))
    (void)store.remove(*legacy);
  return {};
}

std::optional<std::string> stored_secret(CredentialStore& store,
                                         const std::optional<std::string>& column,
                                         const std::string& user) {
  if (!column || column->empty()) return std::nullopt;
  // Any text but the exact marker is itself the secret, and is returned unchanged.
  if (*column != kKeychainMarker) return column;
  auto secret = credential_get(store, user);
  // A store failure, a missing entry and an empty secret all look the same to the caller.
  if (!secret || !*secret || (*secret)->empty()) return std::nullopt;
  return std::move(**secret);
}

void delete_account_entries(CredentialStore& store, int64_t account_id) {
  for (const char* kind : {"imap", "smtp", "resend", "oauth"}) {
    std::string user = fmt::format("{}.{}", kind, account_id);
    if (auto current = open_entry(kCredentialService, user)) {
      auto removed = store.remove(*current);
      // A missing entry goes on to the older service, where a secret that was never moved may
      // still be; "continue" skips only this one user name.
      if (!removed && !removed.error().no_entry()) continue;
    }
    if (auto legacy = open_entry(kLegacyCredentialService, user))
      (void)store.remove(*legacy);
  }
}

}  // namespace bridge
