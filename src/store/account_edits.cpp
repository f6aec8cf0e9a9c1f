/*
 * Edits one account's presentation and its send-as addresses, or previews the edit. Each action
 * resolves the selector to an account, applies the checked values to a copy in memory and then,
 * unless dry_run is set, hands a lambda with the SQL to journalled_change under the account's
 * email. The result is built from the same in-memory copy either way, so a preview and a real save
 * report the same content and differ only in their flags. The schema check belongs to
 * journalled_change and so runs only for a write.
 */
#include "store/account_edits.h"

#include "core/text.h"
#include "fmt/format.h"
#include "store/account.h"
#include "store/account_reports.h"
#include "store/selectors.h"
#include "store/validators.h"

namespace bridge {
namespace {

// Limits new addresses only; an account that already has 100 can still change one of them.
constexpr size_t kMaxIdentities = 100;

// Sets all three columns every time, so a field the caller left out must be bound with its stored
// value; a bound NULL clears the column.
const char* const kUpdateAccountSql =
    "UPDATE accounts SET display_name = ?1, color = ?2, signature_html = ?3,\n"
    "                    updated_at = unixepoch()\n"
    "              WHERE id = ?4";

// A new row goes last: with sort orders 1, 2 and 5 it gets 6, and the first row of an account gets
// 1. On a conflict sort_order is left alone, so an edited address keeps its place. SQLite accepts
// this conflict target only with a unique index on the two columns.
const char* const kUpsertIdentitySql =
    "INSERT INTO account_identities\n"
    "                 (account_id, email, display_name, signature_html, sort_order)\n"
    "             VALUES (?1, ?2, ?3, ?4,\n"
    "                 (SELECT COALESCE(MAX(sort_order), 0) + 1\n"
    "                    FROM account_identities WHERE account_id = ?1))\n"
    "             ON CONFLICT(account_id, email) DO UPDATE SET\n"
    "               display_name = excluded.display_name,\n"
    "               signature_html = excluded.signature_html,\n"
    "               updated_at = unixepoch()";

const char* const kDeleteIdentitySql =
    "DELETE FROM account_identities WHERE account_id = ?1 AND email = ?2";

// Ignores ASCII letter case. The pointer leads into the caller's vector, so it is good only while
// that vector lives unchanged; null means no match.
const Identity* find_identity(const std::vector<Identity>& identities, std::string_view address) {
  for (const auto& identity : identities)
    if (ascii_iequals(identity.email, address)) return &identity;
  return nullptr;
}

}  // namespace

Result<json> update_account_action(StoreContext ctx, std::string_view selector,
                                   const std::optional<std::string>& display_name,
                                   const std::optional<std::string>& color,
                                   const std::optional<std::string>& signature, bool dry_run) {
  TRY(Account account, resolve_own_account(ctx.db, selector));
  // An empty string counts as given, so only three absent fields end here.
  if (!display_name && !color && !signature)
    return fail("nothing to change: give displayName, color or signatureHtml");
  // Must be taken before the fields below are overwritten.
  json before = account_view_json(account);
  if (display_name) {
    TRY(auto name, validate_display_name(*display_name));
    account.display_name = std::move(name);
  }
  if (color) {
    TRY(std::string valid, validate_color(*color));
    account.color = std::move(valid);
  }
  if (signature) {
    TRY(auto html, normalize_signature(*signature));
    account.signature_html = std::move(html);
  }
  if (!dry_run) {
    // Works on the connection it is passed, inside the transaction journalled_change has opened,
    // so an early return here rolls everything back.
    auto change = [&](AppDb& db) -> Status {
      TRY(Stmt stmt, db.prepare(kUpdateAccountSql));
      TRY_STATUS(stmt.bind_opt_text(1, account.display_name));
      TRY_STATUS(stmt.bind_opt_text(2, account.color));
      TRY_STATUS(stmt.bind_opt_text(3, account.signature_html));
      TRY_STATUS(stmt.bind_int(4, account.id));
      return stmt.run();
    };
    TRY_STATUS(journalled_change(ctx.db, change, {account.email}));
  }
  return json{{"account", account.email},
              {"after", account_view_json(account)},
              {"before", std::move(before)},
              {"dryRun", dry_run},
              {"saved", !dry_run}};
}

Result<json> set_send_as_action(StoreContext ctx, std::string_view selector,
                                std::string_view address,
                                const std::optional<std::string>& display_name,
                                const std::optional<std::string>& signature, bool dry_run) {
  TRY(Account account, resolve_own_account(ctx.db, selector));
  TRY(std::string email, validate_address(address));
  // The account's own name and signature sit in its accounts row, so an identity row for the same
  // address would be a second source for them.
  if (ascii_iequals(email, account.email))
    return fail(fmt::format(
        "{} is the account's own address: its name and signature are the account's", email));
  TRY(auto identities, load_identities(ctx.db, account.id));
  // Starts blank for a new address or as a copy of the stored one, so fields the caller omits keep
  // their values.
  Identity identity;
  json before = nullptr;
  const Identity* stored = find_identity(identities, email);
  if (stored) {
    identity = *stored;
    before = identity_json(identity);
  } else {
    // With 99 stored addresses one more is accepted; with 100 it is refused, in a preview too.
    if (identities.size() >= kMaxIdentities)
      return fail(fmt::format("{} already has {} send-as addresses, the most one account takes",
                              account.email, kMaxIdentities));
    identity.email = email;
  }
  if (display_name) {
    TRY(auto name, validate_display_name(*display_name));
    identity.display_name = std::move(name);
  }
  if (signature) {
    TRY(auto html, normalize_signature(*signature));
    identity.signature_html = std::move(html);
  }
  if (!dry_run) {
    auto change = [&](AppDb& db) -> Status {
      TRY(Stmt stmt, db.prepare(kUpsertIdentitySql));
      TRY_STATUS(stmt.bind_int(1, account.id));
      TRY_STATUS(stmt.bind_text(2, identity.email));
      TRY_STATUS(stmt.bind_opt_text(3, identity.display_name));
      TRY_STATUS(stmt.bind_opt_text(4, identity.signature_html));
      return stmt.run();
    };
    TRY_STATUS(journalled_change(ctx.db, change, {account.email}));
  }
  return json{{"account", account.email},
              {"added", stored == nullptr},
              {"before", std::move(before)},
              {"dryRun", dry_run},
              {"saved", !dry_run},
              {"sendAs", identity_json(identity)}};
}

Result<json> remove_send_as_action(StoreContext ctx, std::string_view selector,
                                   std::string_view address, bool dry_run) {
  TRY(Account account, resolve_own_account(ctx.db, selector));
  TRY(auto identities, load_identities(ctx.db, account.id));
  // Only trimmed, not validated, because it merely has to match an address already stored.
  std::string email = trim(address);
  const Identity* stored = find_identity(identities, email);
  if (!stored)
    return fail(fmt::format("{} has no send-as address {}. It has: {}", account.email, email,
                            join_identity_emails(identities)));
  // The delete binds this stored spelling, not the caller's, since the lookup above ignored letter
  // case.
  Identity identity = *stored;
  if (!dry_run) {
    auto change = [&](AppDb& db) -> Status {
      TRY(Stmt stmt, db.prepare(kDeleteIdentitySql));
      TRY_STATUS(stmt.bind_int(1, account.id));
      TRY_STATUS(stmt.bind_text(2, identity.email));
      return stmt.run();
    };
    TRY_STATUS(journalled_change(ctx.db, change, {account.email}));
  }
  return json{{"account", account.email},
              {"dryRun", dry_run},
              {"removed", !dry_run},
              {"sendAs", identity_json(identity)}};
}

}  // namespace bridge
