// Edits of the client's sidebar entries: an entry's colour (an account's own
// entry, one of its address entries, or every entry at a domain) and whether
// an address shows as an entry of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "store/store_context.h"

namespace bridge {

// The colour an account entry shows without one of its own; "automatic" stands for it.
extern const char* const kDefaultEntryColor;

// Give the account (and an address for one of its addresses), or the domain alone.
Result<json> set_entry_color_action(StoreContext ctx, std::string_view color,
                                    const std::optional<std::string>& account,
                                    const std::optional<std::string>& address,
                                    const std::optional<std::string>& domain, bool dry_run);

Result<json> set_entry_shown_action(StoreContext ctx, std::string_view selector,
                                    std::string_view address, bool shown, bool dry_run);

// The trimmed, lower-cased text after its last "@"; empty when there is none.
std::string address_domain(std::string_view text);

}  // namespace bridge
