// The client's settings values that describe the account set-up:
// paused_accounts, address_colors and address_views. Readers never fail:
// a missing, damaged or foreign value reads as empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/account.h"
#include "store/app_db.h"

namespace bridge {

// Account id to the colour ("#RRGGBB", upper case) of each lower-case address.
using AddressColors = std::map<int64_t, std::map<std::string, std::string>>;
// Account id to a list of trimmed, lower-cased addresses (stored order, repeats kept).
using AddressMap = std::map<int64_t, std::vector<std::string>>;

struct AddressViews {
  std::vector<int64_t> grouped;  // one sidebar entry for the account
  std::vector<int64_t> split;    // one entry per address
  AddressMap found;              // addresses found receiving the account's mail
  AddressMap hidden;             // addresses that get no entry
  AddressMap external;           // addresses never an entry of this account
  AddressMap arrives;            // like found, for another account's own address
  AddressMap waiting;            // hidden addresses reported as waiting for mail
};

// Positive integer ids in stored order, repeats included.
std::vector<int64_t> read_paused_accounts(AppDb& db);
AddressColors read_address_colors(AppDb& db);
// The stored address_views object whole, or an empty object.
json read_address_views(AppDb& db);
AddressViews parse_address_views(const json& value);
// The account's list in one map field of AddressViews, or the empty list.
const std::vector<std::string>& address_list_for(const AddressMap& map, int64_t account_id);
// The account's `found` list read on its own: only the member named by the id in plain
// decimal counts, and only entries holding an at sign.
std::vector<std::string> found_addresses(AppDb& db, int64_t account_id);

// Shows (drops from hidden and waiting) or hides (drops from waiting, appends to hidden)
// one address of an account. Pure; a value that is not an object comes back unchanged.
json apply_entry_change(const json& views, int64_t account_id, std::string_view address,
                        bool shown);
// apply_entry_change on the stored value, re-read and written inside a journalled change.
Status save_address_views(AppDb& db, const Account& account, std::string_view address,
                          bool shown);

// The settings upsert of one key with the compact JSON text of value; run it inside a
// journalled change, after re-reading the value there.
Status write_setting(AppDb& db, std::string_view key, const json& value);
// The same with the JSON text already written, for a value whose member order is not
// the byte order of the names (address_colors lists ids in numeric order).
Status write_setting_text(AppDb& db, std::string_view key, std::string_view text);

}  // namespace bridge
