// Whether an account takes part at all: pausing or resuming it, and removing
// it from the client's database and the credential store.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "store/store_context.h"

namespace bridge {

// paused false resumes the account; asking for the state it has writes nothing.
Result<json> pause_account_action(StoreContext ctx, std::string_view selector, bool paused,
                                  bool dry_run);

// The selector must be a full address or an id. The server's mailbox is never touched.
Result<json> remove_account_action(StoreContext ctx, std::string_view selector, bool dry_run);

}  // namespace bridge
