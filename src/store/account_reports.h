// The read-only account reports (accounts, settings, doctor) and the small JSON
// builders they share with the account edits. No secret is ever put into a
// result, only whether it is there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/home_location.h"
#include "core/json.h"
#include "core/result.h"
#include "secrets/credentials.h"
#include "store/account.h"
#include "store/store_context.h"

namespace bridge {

// One short line per account, for choosing a sending identity.
Result<json> list_accounts_action(StoreContext ctx);
// The full set-up of every account, or of the one the selector names.
Result<json> account_settings_action(StoreContext ctx,
                                     const std::optional<std::string>& selector);
// Where the data folder was found and whether any account can be used.
Result<json> doctor_action(StoreContext ctx, const HomeLocation& location, uint32_t max_recipients);

// {authentication: "password", hasPassword} for a password account; for a provider
// account {authentication: "google"|"microsoft", signedIn} from its refresh-token entry.
json describe_authentication(CredentialStore& store, std::optional<ProviderKind> provider,
                             const Account& account, bool available);
// {color, displayName, signatureHtml}, each the stored text or null.
json account_view_json(const Account& account);
// {displayName, email, signatureHtml}
json identity_json(const Identity& identity);
// The addresses joined by ", ", or "none".
std::string join_identity_emails(const std::vector<Identity>& identities);
// The target with the addition's members when both are objects; else the target unchanged.
json merge_json_object(json target, const json& addition);

}  // namespace bridge
