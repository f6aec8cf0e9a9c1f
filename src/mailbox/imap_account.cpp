/*
 * Turns an account into IMAP connection settings, with the pause check ahead of the credential
 * lookup, so a paused account is refused before its password is read. Both refusals name the
 * account's email and tell the user what to do next.
 */
#include "mailbox/imap_account.h"

#include <algorithm>

#include "fmt/format.h"
#include "store/account_credentials.h"
#include "store/settings_values.h"

namespace bridge {

Status ensure_not_paused(BridgeContext& ctx, const Account& account) {
  auto paused = read_paused_accounts(ctx.db);
  if (std::find(paused.begin(), paused.end(), account.id) != paused.end())
    return fail(fmt::format(
        "{} is paused in Parvel, so it makes no connection. Resume it in Parvel, or with "
        "pause_account and paused: false",
        account.email));
  return {};
}

Result<ImapSettings> imap_settings_for_account(BridgeContext& ctx, const Account& account) {
  TRY_STATUS(ensure_not_paused(ctx, account));
  Credentials credentials = account_credentials(*ctx.credentials, account);
  // Must come before the dereference below, which needs a value.
  if (!credentials.imap)
    return fail(fmt::format(
        "no IMAP password stored for {} \u2014 open the account in Parvel and save it once",
        account.email));
  return build_imap_settings(account, std::move(*credentials.imap));
}

}  // namespace bridge
