// The refusal of an account that the user paused in the desktop client.
#pragma once

#include "core/context.h"
#include "core/result.h"
#include "store/account.h"

namespace bridge {

// Fails with "{} is paused in Parvel, so it makes no connection. ..." when the
// account's id is listed in paused_accounts.
Status ensure_not_paused(BridgeContext& ctx, const Account& account);

}  // namespace bridge
