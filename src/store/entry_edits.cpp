/*
 * Sets the colour of account and address entries and switches an address entry on or off. For a
 * colour, the request is turned into targets, one account each with its own entry, some addresses
 * or both, and color_target works out the new state and writes it if something changed. An
 * account's own colour sits in its row, while the address colours of all accounts share one
 * setting, a map from account id to address to colour. Addresses are compared in lower case
 * throughout, so they have to be lowered before a lookup.
 */
#include "store/entry_edits.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "fmt/format.h"
#include "store/account.h"
#include "store/selectors.h"
#include "store/settings_values.h"
#include "store/sidebar_entries.h"
#include "store/validators.h"

namespace bridge {

// Stands in both for the word "automatic" and for an account with no stored colour.
const char* const kDefaultEntryColor = "#5B8DEF";

namespace {

const char* const kTargetsMessage =
    "give account (and address for one of its addresses), or domain alone";
const char* const kOneEntryNote =
    "this account shows as one entry, so its addresses have none of their own; turn on \"Show "
    "each address as its own account\" in its settings in the app";
const char* const kUpdateColorSql =
    "UPDATE accounts SET color = ?1, updated_at = unixepoch() WHERE id = ?2";

using ColorMap = std::map<std::string, std::string>;

// One account whose entries get the colour: its own entry and/or address entries.
struct Target {
  Account account;
  // False when only addresses of the account were matched, and then its own colour stays as it is.
  bool own_entry = false;
  std::vector<std::string> addresses;  // lower-case, never the account's own
};

// Lower case and trimmed, to compare equal with the address lists and map keys.
std::string own_address(const Account& account) { return lower_trimmed(account.email); }

// The colour an account entry shows.
std::string shown_color(const Account& account) {
  // Upper case lets a stored "#5b8def" compare equal to the default. A blank colour counts as
  // none.
  std::string color = account.color ? to_upper(trim(*account.color)) : "";
  return color.empty() ? kDefaultEntryColor : color;
}

json opt_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json colors_state(const ColorMap& map, const std::optional<std::string>& color) {
  return {{"addressColors", json(map)}, {"color", opt_text(color)}};
}

// The stored form, ids in numeric order (not the byte order of their texts).
std::string address_colors_text(const AddressColors& colors) {
  // An ordered object keeps the order of insertion: ids 2 and 10 stay so, where a sorted one would
  // put "10" first. The replace handler swaps invalid UTF-8 for a replacement character instead of
  // throwing.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  for (const auto& [id, map] : colors) value[std::to_string(id)] = map;
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> entry_color(std::string_view text) {
  // Gives the default as a real colour, so "automatic" is compared and stored like any other
  // choice.
  if (ascii_iequals(trim(text), "automatic")) return std::string(kDefaultEntryColor);
  return validate_color(text);
}

// The domain as the caller gave it, or the not-a-domain message.
Result<std::string> normalize_domain(std::string_view given) {
  std::string text = trim(given);
  // Leading stars go first, then leading at signs, so "*@Example.org" becomes "example.org".
  // "*.example.org" leaves ".example.org", which the leading dot below rules out.
  size_t start = text.find_first_not_of('*');
  text = start == std::string::npos ? "" : text.substr(start);
  start = text.find_first_not_of('@');
  text = to_lower(start == std::string::npos ? "" : text.substr(start));
  bool ok = !text.empty() && !has_forbidden_address_char(text) &&
            text.find('@') == std::string::npos && text.find('.') != std::string::npos &&
            text.front() != '.' && text.back() != '.';
  if (!ok) return fail(fmt::format("{} is not a domain", given));
  return text;
}

Result<std::vector<Target>> domain_targets(AppDb& db, const std::vector<Account>& accounts,
                                           const AddressColors& colors,
                                           const std::string& domain) {
  std::vector<Target> targets;
  for (const auto& account : accounts) {
    // The domain has to match whole: an account at mail.example.org is not a target for
    // example.org.
    Target target{account, address_domain(account.email) == domain, {}};
    std::string own = own_address(account);
    // The set drops duplicates between the two sources below and gives the addresses a fixed
    // order.
    std::set<std::string> found;
    TRY(auto addresses, account_addresses(db, account.id));
    // Addresses that already have a stored colour are candidates too, even when account_addresses
    // does not list them.
    if (auto it = colors.find(account.id); it != colors.end())
      for (const auto& [address, color] : it->second) addresses.push_back(address);
    for (const auto& address : addresses)
      if (address != own && address_domain(address) == domain) found.insert(address);
    target.addresses.assign(found.begin(), found.end());
    if (target.own_entry || !target.addresses.empty()) targets.push_back(std::move(target));
  }
  if (targets.empty()) return fail(fmt::format("no account or address at {}", domain));
  return targets;
}

// At least one of the two must be given, as the caller has checked. An address alone serves as the
// selector, and the identity it resolves to becomes the entry.
Result<Target> selected_target(AppDb& db, const std::optional<std::string>& account,
                               const std::optional<std::string>& address) {
  TRY(ResolvedAccount resolved, resolve_account(db, account ? *account : *address));
  std::optional<std::string> entry;
  if (account && address) {
    TRY(std::string valid, validate_address(*address));
    entry = to_lower(valid);
  } else if (resolved.identity) {
    entry = lower_trimmed(resolved.identity->email);
  }
  Target target{std::move(resolved.account), false, {}};
  // No address, or the account's own, means the account's entry; any other address is a target by
  // itself.
  if (!entry || *entry == own_address(target.account))
    target.own_entry = true;
  else
    target.addresses.push_back(*entry);
  return target;
}

// The account's colour and its address colours change in one transaction, so neither is saved
// without the other.
Status write_colors(AppDb& db, const Account& account, const std::optional<std::string>& color,
                    const ColorMap& map) {
  auto change = [&](AppDb& conn) -> Status {
    TRY(Stmt stmt, conn.prepare(kUpdateColorSql));
    TRY_STATUS(stmt.bind_opt_text(1, color));
    TRY_STATUS(stmt.bind_int(2, account.id));
    TRY_STATUS(stmt.run());
    // Re-read under the write lock so a change the client made meanwhile survives.
    AddressColors current = read_address_colors(conn);
    // An account without address colours is removed from the setting instead of leaving an empty
    // object. Other accounts keep what was just read.
    if (map.empty())
      current.erase(account.id);
    else
      current[account.id] = map;
    return write_setting_text(conn, "address_colors", address_colors_text(current));
  };
  return journalled_change(db, change, {account.email});
}

Result<json> color_target(AppDb& db, const Target& target, const std::vector<Account>& accounts,
                          const AddressColors& colors, const std::string& color, bool dry_run) {
  const Account& account = target.account;
  // An address that is another account's own has an entry there, so it is left out when colours
  // are kept below.
  std::set<std::string> others;
  for (const auto& other : accounts)
    if (other.id != account.id) others.insert(own_address(other));
  ColorMap before;
  if (auto it = colors.find(account.id); it != colors.end()) before = it->second;
  ColorMap map = before;
  TRY(auto addresses, account_addresses(db, account.id));
  std::string own = own_address(account);
  std::string shown = shown_color(account);
  // Stays as stored, even absent, unless the shown colour really changes: choosing "automatic" for
  // an account without a colour saves nothing.
  std::optional<std::string> new_color = account.color;
  // If the account goes from #112233 to #445566, an address without a colour gets #112233 written
  // for it and looks the same as before.
  if (target.own_entry && shown != color) {
    // Address entries without a colour of their own showed the account's: keep it for them.
    for (const auto& address : addresses)
      if (address != own && !map.count(address) && !others.count(address)) map[address] = shown;
    new_color = color;
  }
  // Runs after the step above so that an address named as a target ends with the new colour, not
  // the kept one.
  for (const auto& address : target.addresses)
    if (address != own) map[address] = color;
  // Compares the planned state with the stored one, so repeating a request writes no journal row.
  bool changed = new_color != account.color || map != before;
  if (changed && !dry_run) TRY_STATUS(write_colors(db, account, new_color, map));
  json entries = json::array();
  if (target.own_entry) entries.push_back(account.email);
  for (const auto& address : target.addresses) entries.push_back(address);
  return json{{"account", account.email},
              {"after", colors_state(map, new_color)},
              {"before", colors_state(before, account.color)},
              {"changed", changed},
              {"entries", std::move(entries)}};
}

}  // namespace

std::string address_domain(std::string_view text) {
  std::string lower = lower_trimmed(text);
  size_t at = lower.rfind('@');
  return at == std::string::npos ? "" : lower.substr(at + 1);
}

Result<json> set_entry_color_action(StoreContext ctx, std::string_view color_text,
                                    const std::optional<std::string>& account,
                                    const std::optional<std::string>& address,
                                    const std::optional<std::string>& domain, bool dry_run) {
  TRY(std::string color, entry_color(color_text));
  TRY(auto accounts, load_accounts(ctx.db));
  AddressColors colors = read_address_colors(ctx.db);
  // Equal sides mean a bad combination: a domain together with an account or address is true on
  // both, and nothing at all is false on both.
  if (domain.has_value() == (account || address)) return fail(kTargetsMessage);
  std::vector<Target> targets;
  if (domain) {
    TRY(std::string normal, normalize_domain(*domain));
    TRY(auto found, domain_targets(ctx.db, accounts, colors, normal));
    targets = std::move(found);
  } else {
    TRY(Target target, selected_target(ctx.db, account, address));
    targets.push_back(std::move(target));
  }
  json results = json::array();
  // Each target is planned and written in a transaction of its own.
  for (const auto& target : targets) {
    TRY(json element, color_target(ctx.db, target, accounts, colors, color, dry_run));
    results.push_back(std::move(element));
  }
  return json{{"accounts", std::move(results)},
              {"color", color},
              {"dryRun", dry_run},
              {"saved", !dry_run}};
}

Result<json> set_entry_shown_action(StoreContext ctx, std::string_view selector,
                                    std::string_view address_text, bool shown, bool dry_run) {
  TRY(Account account, resolve_account_only(ctx.db, selector));
  TRY(std::string valid, validate_address(address_text));
  std::string address = to_lower(valid);
  if (address == own_address(account))
    return fail(fmt::format("{} is the account itself, and its own entry always shows", address));
  TRY(auto addresses, account_addresses(ctx.db, account.id));
  // The address was lowered above because this search compares exactly.
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
    return fail(fmt::format(
        "{} is not a send-as address of {} and has not been found receiving mail there", address,
        account.email));
  // Both views come from the same function, once without and once with the requested change, so
  // the preview needs no write.
  TRY(AddressEntryView before, entry_view(ctx.db, account, std::nullopt));
  TRY(AddressEntryView after, entry_view(ctx.db, account, EntryChange{address, shown}));
  bool changed = address_view_differs(before, after);
  // Asking for the state an address already has writes nothing, and saved is then false even
  // outside a dry run.
  if (changed && !dry_run) TRY_STATUS(save_address_views(ctx.db, account, address, shown));
  json result = {{"account", account.email},
                 {"address", address},
                 {"after", address_view_json(after)},
                 {"before", address_view_json(before)},
                 {"dryRun", dry_run},
                 {"saved", changed && !dry_run}};
  // Judged by the view after the change, to explain why the address gets no entry of its own.
  if (!after.per_address) result["note"] = kOneEntryNote;
  return result;
}

}  // namespace bridge
