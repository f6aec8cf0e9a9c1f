/*
 * Resolves the selector to an account, gets its IMAP settings and turns the pooled folder listing
 * into JSON; the first step that fails ends the action, so a paused account is refused before any
 * folder is listed.
 */
#include "mailbox/folders_action.h"

#include "mailbox/folders.h"
#include "mailbox/imap_account.h"
#include "store/selectors.h"

namespace bridge {

Result<json> list_folders_action(BridgeContext& ctx, std::string_view selector) {
  TRY(Account account, resolve_account_only(ctx.db, selector));
  TRY(ImapSettings settings, imap_settings_for_account(ctx, account));
  TRY(auto folders, with_text(pooled_list_folders(ctx.pool, settings)));
  json list = json::array();
  for (const auto& f : folders)
    list.push_back({{"flags", f.flags}, {"name", f.name}, {"path", f.path}});
  return json{{"account", account.email}, {"folders", std::move(list)}};
}

}  // namespace bridge
