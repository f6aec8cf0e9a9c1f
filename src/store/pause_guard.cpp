/*
 * Looks the account's id up in the list read afresh from the settings at each call; a missing or
 * unreadable list reads as empty, so the account passes.
 */
#include "store/pause_guard.h"

#include <algorithm>

#include "fmt/format.h"
#include "store/settings_values.h"

namespace bridge {

Status ensure_not_paused(BridgeContext& ctx, const Account& account) {
  auto paused = read_paused_accounts(ctx.db);
  if (std::find(paused.begin(), paused.end(), account.id) == paused.end()) return {};
  return fail(fmt::format(
      "{} is paused in Parvel, so it makes no connection. Resume it in Parvel, or with "
      "pause_account and paused: false",
      account.email));
}

}  // namespace bridge
