/*
 * Pauses or resumes an account by rewriting the stored list of paused ids, and removes one by
 * deleting its accounts row and then its credential entries. Both actions resolve the selector to
 * the account itself, write through journalled_change and answer with a JSON report. A dry run
 * resolves and reports in the same way but skips the writes.
 */
#include "store/pause_remove.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "fmt/format.h"
#include "secrets/credentials.h"
#include "store/account.h"
#include "store/selectors.h"
#include "store/settings_values.h"

namespace bridge {
namespace {

const char* const kRemovedNote =
    "The mailbox on the server is untouched. Parvel on the other devices removes the account at "
    "its next sync. Adding it again asks for its password or sign-in.";

bool contains(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

json paused_json(bool paused) { return {{"paused", paused}}; }

// A count that can't be read becomes null in the report and does not stop the removal.
std::optional<int64_t> count_saved_messages(AppDb& db, int64_t account_id) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM messages WHERE account_id = ?1");
  if (!stmt || !stmt->bind_int(1, account_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->column_int(0);
}

}  // namespace

Result<json> pause_account_action(StoreContext ctx, std::string_view selector, bool paused,
                                  bool dry_run) {
  TRY(Account account, resolve_own_account(ctx.db, selector));
  bool was_paused = contains(read_paused_accounts(ctx.db), account.id);
  bool write = paused != was_paused && !dry_run;
  if (write) {
    auto change = [&](AppDb& db) -> Status {
      // Re-read here so that the edit starts from the list as it stands inside the change. Erasing
      // first also clears repeats: pausing 2 on [9, 4] stores [2, 4, 9], and resuming 9 on [9, 4,
      // 9] stores [4].
      std::vector<int64_t> ids = read_paused_accounts(db);
      std::erase(ids, account.id);
      if (paused) ids.push_back(account.id);
      std::sort(ids.begin(), ids.end());
      return write_setting(db, "paused_accounts", json(ids));
    };
    TRY_STATUS(journalled_change(ctx.db, change, {account.email}));
  }
  return json{{"account", account.email},
              {"after", paused_json(paused)},
              {"before", paused_json(was_paused)},
              {"dryRun", dry_run},
              {"saved", write}};
}

Result<json> remove_account_action(StoreContext ctx, std::string_view selector, bool dry_run) {
  std::string trimmed = trim(selector);
  // A bare local part such as anna, which find_account would accept, is refused before anything is
  // looked up.
  if (trimmed.find('@') == std::string::npos && !parse_integer_text(trimmed))
    return fail(fmt::format("give the account's full address or its id, not \"{}\"", trimmed));
  TRY(Account account, resolve_own_account(ctx.db, trimmed));
  // Counted before the delete, because the account's messages are gone afterwards; a dry run
  // reports the same figure.
  std::optional<int64_t> saved_messages = count_saved_messages(ctx.db, account.id);
  if (!dry_run) {
    // The client's cascading foreign keys take the account's rows with it.
    TRY_STATUS(ctx.db.exec("PRAGMA foreign_keys = ON"));
    auto change = [&](AppDb& db) -> Status {
      TRY(Stmt stmt, db.prepare("DELETE FROM accounts WHERE id = ?1"));
      TRY_STATUS(stmt.bind_int(1, account.id));
      return stmt.run();
    };
    // The status is held back so that foreign key enforcement is switched off again after a failed
    // delete too. The credentials go last, and stay in place when the delete fails.
    Status removed = journalled_change(ctx.db, change, {account.email});
    (void)ctx.db.exec("PRAGMA foreign_keys = OFF");
    TRY_STATUS(std::move(removed));
    delete_account_entries(ctx.credentials, account.id);
  }
  return json{{"account", account.email},
              {"dryRun", dry_run},
              {"id", account.id},
              {"note", kRemovedNote},
              {"removed", !dry_run},
              {"savedMessagesRemoved", saved_messages ? json(*saved_messages) : json(nullptr)}};
}

}  // namespace bridge
