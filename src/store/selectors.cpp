/*
 * Matches a selector against the accounts in a fixed order: id, own address, local part of an own
 * address, send-as address, local part of a send-as address. find_account does this matching;
 * resolve_account then redirects an account folded into another's sidebar to its host, and
 * resolve_account_or_address adds a last try among the found addresses. resolve_own_account builds
 * on find_account directly, so it never ends up at the host. A step with more than one match fails
 * and lists the candidates.
 */
#include "store/selectors.h"

#include <algorithm>

#include "core/text.h"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "store/settings_values.h"
#include "store/sidebar_entries.h"

namespace bridge {
namespace {

constexpr const char* kNoAccountGiven = "no account given (use --account <email|id>)";

// The pointer refers into the accounts vector given to send_as_pairs, so that vector must outlive
// the pairs and stay unmodified.
struct SendAsPair {
  const Account* account;
  Identity identity;
};

bool is_local_part_of(const std::string& email_lower, const std::string& key) {
  return email_lower.size() > key.size() && email_lower.starts_with(key) &&
         email_lower[key.size()] == '@';
}

std::string join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

Result<std::vector<SendAsPair>> send_as_pairs(AppDb& db, const std::vector<Account>& accounts) {
  std::vector<SendAsPair> pairs;
  for (const auto& account : accounts) {
    TRY(auto identities, load_identities(db, account.id));
    for (auto& identity : identities) pairs.push_back({&account, std::move(identity)});
  }
  return pairs;
}

}  // namespace

Result<ResolvedAccount> find_account(AppDb& db, std::string_view selector) {
  std::string trimmed = trim(selector);
  if (trimmed.empty()) return fail(kNoAccountGiven);
  TRY(auto accounts, load_accounts(db));

  // A number is taken as an id and nothing else; when no account has it the search ends here, even
  // if some local part is made of the same digits.
  if (auto id = parse_integer_text(trimmed)) {
    for (const auto& account : accounts)
      if (account.id == *id) return ResolvedAccount{account, std::nullopt};
    return fail(fmt::format("no account with id {}", *id));
  }

  std::string key = to_lower(trimmed);
  for (const auto& account : accounts)
    if (to_lower(account.email) == key) return ResolvedAccount{account, std::nullopt};

  // Own addresses are tried before send-as ones, so a local part that fits one account's own
  // address wins even when a send-as address elsewhere shares it.
  std::vector<const Account*> by_local_part;
  for (const auto& account : accounts)
    if (is_local_part_of(to_lower(account.email), key)) by_local_part.push_back(&account);
  if (by_local_part.size() == 1) return ResolvedAccount{*by_local_part[0], std::nullopt};
  if (by_local_part.size() > 1) {
    std::vector<std::string> emails;
    for (const auto* account : by_local_part) emails.push_back(account->email);
    return fail(fmt::format("{} is ambiguous \u2014 matches {}", quoted_form(trimmed),
                            join(emails)));
  }

  TRY(auto pairs, send_as_pairs(db, accounts));
  std::vector<const SendAsPair*> matches;
  for (const auto& pair : pairs)
    if (to_lower(pair.identity.email) == key) matches.push_back(&pair);
  // Local parts count only when no send-as address matched in full. Two accounts that both send as
  // the same address give two matches, which is reported as ambiguous.
  if (matches.empty())
    for (const auto& pair : pairs)
      if (is_local_part_of(to_lower(pair.identity.email), key)) matches.push_back(&pair);

  if (matches.size() == 1) return ResolvedAccount{*matches[0]->account, matches[0]->identity};
  if (matches.size() > 1) {
    std::vector<std::string> items;
    for (const auto* pair : matches)
      items.push_back(fmt::format("{} (send-as of {})", pair->identity.email,
                                  pair->account->email));
    return fail(fmt::format("{} is ambiguous \u2014 matches {}", quoted_form(trimmed),
                            join(items)));
  }
  // The failure lists own addresses first, then the send-as ones, so the user can pick a valid
  // selector.
  std::vector<std::string> known;
  for (const auto& account : accounts) known.push_back(account.email);
  for (const auto& pair : pairs) known.push_back(pair.identity.email);
  return fail(fmt::format("no account matching {}. Known: {}", quoted_form(trimmed), join(known)));
}

Result<ResolvedAccount> resolve_account(AppDb& db, std::string_view selector) {
  TRY(ResolvedAccount found, find_account(db, selector));
  // An id or a send-as address already says which account is meant, so it is not redirected. This
  // makes the id the way to reach a folded account directly.
  if (found.identity || parse_integer_text(trim(selector))) return found;

  // An account shown inside another account's sidebar is reached through that account,
  // with its own address as the send-as identity.
  TRY(auto accounts, load_accounts(db));
  AddressViews views = parse_address_views(read_address_views(db));
  TRY(SidebarEntries sidebar, sidebar_entries(db, accounts, views));
  if (!sidebar.folded.contains(found.account.id)) return found;
  std::string own = lower_trimmed(found.account.email);
  auto entry = sidebar.entries.find(own);
  // From here on, a missing entry, host or send-as identity leaves the account as it was found;
  // only a failed load is an error.
  if (entry == sidebar.entries.end()) return found;
  for (const auto& host : accounts) {
    if (host.id != entry->second) continue;
    TRY(auto identities, load_identities(db, host.id));
    if (auto identity = find_identity_by_email(identities, own))
      return ResolvedAccount{host, std::move(identity)};
    break;
  }
  return found;
}

Result<Account> resolve_account_only(AppDb& db, std::string_view selector) {
  TRY(ResolvedAccount resolved, resolve_account(db, selector));
  return std::move(resolved.account);
}

Result<AccountMatch> resolve_account_or_address(AppDb& db, std::string_view selector) {
  auto resolved = resolve_account(db, selector);
  if (resolved) {
    AccountMatch match{std::move(resolved->account), std::nullopt};
    if (resolved->identity) match.address = lower_trimmed(resolved->identity->email);
    return match;
  }
  // Without an at sign the selector can't be a found address, so the first error is returned as it
  // is.
  std::string key = lower_trimmed(selector);
  if (key.find('@') == std::string::npos) return fail(std::move(resolved).error());

  TRY(auto accounts, load_accounts(db));
  std::vector<const Account*> receivers;
  for (const auto& account : accounts) {
    // The found list is already trimmed and lower-cased, so the key is compared in the same form.
    auto found = found_addresses(db, account.id);
    if (std::find(found.begin(), found.end(), key) != found.end()) receivers.push_back(&account);
  }
  if (receivers.size() == 1) return AccountMatch{*receivers[0], key};
  if (receivers.size() > 1) {
    std::vector<std::string> emails;
    for (const auto* account : receivers) emails.push_back(account->email);
    return fail(fmt::format("{} is ambiguous: it receives mail in {}", quoted_form(trim(selector)),
                            join(emails)));
  }
  // The error of the first lookup is kept, since it names the known addresses.
  return fail(std::move(resolved).error());
}

// Calls find_account rather than resolve_account: an account folded into another's sidebar must
// come back as itself, or a pause or removal would hit its host.
Result<Account> resolve_own_account(AppDb& db, std::string_view selector) {
  TRY(ResolvedAccount found, find_account(db, selector));
  if (found.identity)
    return fail(fmt::format("{} is a send-as address of {}. Give the account itself.",
                            found.identity->email, found.account.email));
  return std::move(found.account);
}

std::optional<Identity> find_identity_by_email(const std::vector<Identity>& identities,
                                               std::string_view key) {
  for (const auto& identity : identities)
    if (lower_trimmed(identity.email) == key) return identity;
  return std::nullopt;
}

}  // namespace bridge
