// Turning an account selector (id, address, local part, send-as address) into an account.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/account.h"
#include "store/app_db.h"

namespace bridge {

struct ResolvedAccount {
  Account account;
  std::optional<Identity> identity;  // the send-as address the selector named
};

struct AccountMatch {
  Account account;
  // The trimmed, lower-cased address the selector reached the account through.
  std::optional<std::string> address;
};

Result<ResolvedAccount> find_account(AppDb& db, std::string_view selector);
// find_account, refined for an account shown inside another account's sidebar entries.
Result<ResolvedAccount> resolve_account(AppDb& db, std::string_view selector);
Result<Account> resolve_account_only(AppDb& db, std::string_view selector);
// resolve_account, falling back to addresses found receiving an account's mail.
Result<AccountMatch> resolve_account_or_address(AppDb& db, std::string_view selector);
// Refuses a send-as address: the actions that change an account itself use it.
Result<Account> resolve_own_account(AppDb& db, std::string_view selector);

// The first identity whose trimmed, lower-cased email equals key (already lower-cased).
std::optional<Identity> find_identity_by_email(const std::vector<Identity>& identities,
                                               std::string_view key);

}  // namespace bridge
