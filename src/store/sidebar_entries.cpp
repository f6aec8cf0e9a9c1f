/*
 * Works out which addresses appear as sidebar entries and which account each belongs to.
 * sidebar_entries first collects every account's entries, then marks as folded the accounts whose
 * own address is an entry of another. entry_view narrows that to one account and can apply a
 * pending change in memory, so the state before and after can be compared without writing.
 * Addresses are compared trimmed and lower-cased throughout.
 */
#include "store/sidebar_entries.h"

#include <algorithm>

#include "core/settings.h"
#include "core/text.h"

namespace bridge {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool contains_id(const std::vector<int64_t>& list, int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Printable ASCII only, without the double quote and the backslash, and with an at sign.
bool is_entry_shaped(std::string_view address) {
  // The range leaves out the space, control characters and every byte of a multi-byte UTF-8
  // character, whether char is signed or not.
  for (char c : address)
    if (c < '!' || c > '~' || c == '"' || c == '\\') return false;
  return address.find('@') != std::string_view::npos;
}

bool wants_per_address(const Account& account, const AddressViews& views) {
  // Grouping is tested first, so it overrides both the provider's default and a listing in split.
  // Accounts on other hosts need that listing to get an entry per address.
  if (contains_id(views.grouped, account.id)) return false;
  return is_provider_imap_host(account.imap_host) || contains_id(views.split, account.id);
}

std::vector<std::string> sorted_unique(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  // std::unique removes only neighbouring repeats, which is why the list is sorted first.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

}  // namespace

bool is_provider_imap_host(std::string_view imap_host) {
  std::string host = lower_trimmed(imap_host);
  if (host == settings::google_imap_host()) return true;
  return contains(settings::microsoft_imap_hosts(), host);
}

Result<SidebarEntries> sidebar_entries(AppDb& db, const std::vector<Account>& accounts,
                                       const AddressViews& views) {
  // Runs parallel to accounts: the same index gives an account's send-as addresses in the loop
  // below, so each account must push a list, even an empty one.
  std::vector<std::vector<std::string>> send_as;
  for (const auto& account : accounts) {
    TRY(auto identities, load_identities(db, account.id));
    std::vector<std::string> list;
    for (const auto& identity : identities) list.push_back(lower_trimmed(identity.email));
    send_as.push_back(std::move(list));
  }
  std::map<std::string, int64_t> owner;
  // When two accounts have the same address, the later one in the list is taken as its owner.
  for (const auto& account : accounts) owner[lower_trimmed(account.email)] = account.id;

  SidebarEntries result;
  std::vector<bool> per_address(accounts.size(), false);
  for (size_t i = 0; i < accounts.size(); ++i) {
    const Account& a = accounts[i];
    const int64_t n = a.id;
    const std::string own = lower_trimmed(a.email);
    const auto& found = address_list_for(views.found, n);
    const auto& arrives = address_list_for(views.arrives, n);
    const auto& hidden = address_list_for(views.hidden, n);
    const auto& external = address_list_for(views.external, n);

    // Another account's own address is an entry here only once it has been seen arriving.
    std::vector<std::string> foreign;
    for (const auto& address : send_as[i]) {
      auto it = owner.find(address);
      // An address without an owner, or owned by this account, is not foreign; the account's own
      // address is filtered out later.
      if (it == owner.end() || it->second == n) continue;
      if (contains(found, address) || contains(arrives, address)) continue;
      foreign.push_back(address);
    }

    // Send-as addresses keep their order and come before the found ones, which are sorted; the
    // filter below keeps the first of any repeats.
    std::vector<std::string> candidates = send_as[i];
    std::vector<std::string> found_sorted = found;
    std::sort(found_sorted.begin(), found_sorted.end());
    candidates.insert(candidates.end(), found_sorted.begin(), found_sorted.end());

    std::vector<std::string> entry_addresses;
    for (const auto& candidate : candidates) {
      std::string address = lower_trimmed(candidate);
      // Hidden, foreign and external addresses are all dropped here, as are repeats. The account's
      // own address is never in the list, so an account can't fold into itself.
      if (!is_entry_shaped(address) || address == own || contains(hidden, address) ||
          contains(foreign, address) || contains(external, address) ||
          contains(entry_addresses, address))
        continue;
      entry_addresses.push_back(std::move(address));
    }

    // An account that wants entries per address but has none left counts as a single entry, which
    // makes it eligible for folding.
    per_address[i] = wants_per_address(a, views) && !entry_addresses.empty();
    // If two accounts offer the same address, the later account in the list takes the entry.
    if (per_address[i])
      for (auto& address : entry_addresses) result.entries[address] = n;
  }

  // This needs a second pass because the host may come later in the list. For example, account 1
  // with a single entry is folded when account 2 shows account 1's address among its entries.
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (per_address[i]) continue;
    auto it = result.entries.find(lower_trimmed(accounts[i].email));
    if (it != result.entries.end() && it->second != accounts[i].id)
      result.folded.insert(accounts[i].id);
  }
  return result;
}

Result<AddressEntryView> entry_view(AppDb& db, const Account& account,
                                    const std::optional<EntryChange>& change) {
  json value = read_address_views(db);
  // The change touches only the copy in memory, so the view shows the outcome of an edit that has
  // not been saved.
  if (change) value = apply_entry_change(value, account.id, change->address, change->shown);
  AddressViews views = parse_address_views(value);
  TRY(auto accounts, load_accounts(db));
  TRY(auto sidebar, sidebar_entries(db, accounts, views));

  AddressEntryView view;
  for (const auto& [address, id] : sidebar.entries)
    if (id == account.id) view.shown.push_back(address);  // map order is ascending
  view.hidden = sorted_unique(address_list_for(views.hidden, account.id));
  // Waiting addresses count only while they are also hidden. The binary search relies on
  // view.hidden having been sorted just before.
  std::vector<std::string> waiting;
  for (const auto& address : address_list_for(views.waiting, account.id))
    if (std::binary_search(view.hidden.begin(), view.hidden.end(), address))
      waiting.push_back(address);
  view.waiting_for_mail = sorted_unique(std::move(waiting));
  // This is the setting alone, so it can be true while shown is empty, unlike the per-address flag
  // in sidebar_entries, which also needs an entry.
  view.per_address = wants_per_address(account, views);
  return view;
}

json address_view_json(const AddressEntryView& view) {
  return json{{"hidden", view.hidden},
              {"perAddress", view.per_address},
              {"shown", view.shown},
              {"waitingForMail", view.waiting_for_mail}};
}

// The lists can be compared element by element because entry_view leaves each of them sorted and
// free of repeats.
bool address_view_differs(const AddressEntryView& a, const AddressEntryView& b) {
  return a.per_address != b.per_address || a.shown != b.shown || a.hidden != b.hidden ||
         a.waiting_for_mail != b.waiting_for_mail;
}

// Send-as addresses come first in their loaded order, then the found ones not yet listed. Repeats
// among the send-as addresses themselves are kept.
Result<std::vector<std::string>> account_addresses(AppDb& db, int64_t account_id) {
  TRY(auto identities, load_identities(db, account_id));
  std::vector<std::string> out;
  for (const auto& identity : identities) out.push_back(lower_trimmed(identity.email));
  for (auto& address : found_addresses(db, account_id))
    if (!contains(out, address)) out.push_back(std::move(address));
  return out;
}

}  // namespace bridge
