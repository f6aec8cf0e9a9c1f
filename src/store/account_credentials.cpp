/*
 * Gathers the IMAP, SMTP and Resend secrets of an account, either from an OAuth marker or from the
 * credential store.
 */
#include "store/account_credentials.h"

#include "core/request_secrets.h"
#include "fmt/format.h"

namespace bridge {

Credentials account_credentials(CredentialStore& store, const Account& account) {
  Credentials c;
  if (account.imap_password_enc) {
    if (auto provider = parse_oauth_marker(*account.imap_password_enc)) {
      c.imap = provider_credential_text(*provider, account.id);
      // One provider sign-in serves both protocols. The early return skips the store lookups and
      // leaves resend unset.
      c.smtp = c.imap;
      return c;
    }
  }
  c.imap = stored_secret(store, account.imap_password_enc, fmt::format("imap.{}", account.id));
  c.smtp = stored_secret(store, account.smtp_password_enc, fmt::format("smtp.{}", account.id));
  c.resend = stored_secret(store, account.resend_api_key_enc, fmt::format("resend.{}", account.id));
  // Only secrets that were found are registered; the pointers avoid copying them.
  for (const auto* secret : {&c.imap, &c.smtp, &c.resend})
    if (*secret) note_secret(**secret);
  return c;
}

}  // namespace bridge
