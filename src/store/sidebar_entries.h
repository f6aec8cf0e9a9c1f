// Which addresses the client's sidebar shows as entries of their own, computed
// from the accounts, their send-as identities and address_views.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/account.h"
#include "store/app_db.h"
#include "store/settings_values.h"

namespace bridge {

struct SidebarEntries {
  // Trimmed, lower-cased address to the account whose sidebar shows it; later accounts win.
  std::map<std::string, int64_t> entries;
  // Accounts without entries of their own whose own address is another account's entry.
  std::set<int64_t> folded;
};

// One account's sidebar entries.
struct AddressEntryView {
  std::vector<std::string> shown;             // ascending, never the own address
  std::vector<std::string> hidden;            // ascending, each once
  std::vector<std::string> waiting_for_mail;  // hidden and waiting, ascending, each once
  bool per_address = false;
};

// A change previewed by entry_view: show or hide one address.
struct EntryChange {
  std::string address;
  bool shown = true;
};

// True when the host, trimmed and lower-cased, is Google's or one of Microsoft's IMAP hosts.
bool is_provider_imap_host(std::string_view imap_host);

// Over all accounts in load order; fails only with the error text of reading identities.
Result<SidebarEntries> sidebar_entries(AppDb& db, const std::vector<Account>& accounts,
                                       const AddressViews& views);
// The account's view, as stored or as if the change had been saved (nothing is written).
Result<AddressEntryView> entry_view(AppDb& db, const Account& account,
                                    const std::optional<EntryChange>& change);
// {hidden, perAddress, shown, waitingForMail}
json address_view_json(const AddressEntryView& view);
bool address_view_differs(const AddressEntryView& a, const AddressEntryView& b);
// The account's send-as addresses (trimmed, lower-cased, repeats kept), then its found
// addresses not yet listed.
Result<std::vector<std::string>> account_addresses(AppDb& db, int64_t account_id);

}  // namespace bridge
