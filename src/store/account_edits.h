// Changes of an account's own presentation (name, colour, signature) and of
// its send-as addresses; each previewable, each one journalled change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "store/store_context.h"

namespace bridge {

// Each optional field, when given (even empty), replaces the stored value.
Result<json> update_account_action(StoreContext ctx, std::string_view selector,
                                   const std::optional<std::string>& display_name,
                                   const std::optional<std::string>& color,
                                   const std::optional<std::string>& signature, bool dry_run);

// Adds a send-as address, or changes the name or signature of one the account has.
Result<json> set_send_as_action(StoreContext ctx, std::string_view selector,
                                std::string_view address,
                                const std::optional<std::string>& display_name,
                                const std::optional<std::string>& signature, bool dry_run);

Result<json> remove_send_as_action(StoreContext ctx, std::string_view selector,
                                   std::string_view address, bool dry_run);

}  // namespace bridge
