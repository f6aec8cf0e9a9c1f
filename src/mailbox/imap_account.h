// The first step of every mailbox action: an account's IMAP connection settings,
// refusing paused accounts and accounts without a stored IMAP secret.
#pragma once

#include "app/bridge_context.h"
#include "core/result.h"
#include "imap/imap_settings.h"
#include "store/account.h"

namespace bridge {

// Fails for an account listed in paused_accounts.
Status ensure_not_paused(BridgeContext& ctx, const Account& account);

// ensure_not_paused, then the IMAP secret; error texts, not BridgeErrors.
Result<ImapSettings> imap_settings_for_account(BridgeContext& ctx, const Account& account);

}  // namespace bridge
