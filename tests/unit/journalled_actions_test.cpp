// What every change of the account set-up shares: a dry run gives the same
// answer and writes nothing, a failure inside the transaction or at its start
// leaves the file as it was, an old schema refuses only real changes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>

#include "edit_fixture.h"
#include "store/account_edits.h"
#include "store/app_db.h"
#include "store/entry_edits.h"
#include "store/pause_remove.h"

namespace bridge {
namespace {

using testing::EditDb;
using Action = std::function<Result<json>(StoreContext, bool dry_run)>;

struct NamedAction {
  const char* name;
  Action run;
};

// Each entry fixes the arguments of one action, so the tests below need only a database and the
// dry-run flag. The names become parts of the test names, so they must be unique and hold only
// letters, digits and underscores.
const NamedAction kActions[] = {
    {"update_account",
     [](StoreContext c, bool d) {
       return update_account_action(c, "1", std::string("New"), std::nullopt, std::nullopt, d);
     }},
    {"set_send_as",
     [](StoreContext c, bool d) {
       return set_send_as_action(c, "1", "new@example.com", std::nullopt, std::nullopt, d);
     }},
    {"remove_send_as",
     [](StoreContext c, bool d) { return remove_send_as_action(c, "1", "sales@example.com", d); }},
    {"set_entry_color",
     [](StoreContext c, bool d) {
       return set_entry_color_action(c, "#FF0000", std::string("1"), std::nullopt, std::nullopt, d);
     }},
    {"set_entry_shown",
     [](StoreContext c, bool d) {
       return set_entry_shown_action(c, "1", "sales@example.com", false, d);
     }},
    {"pause_account", [](StoreContext c, bool d) { return pause_account_action(c, "1", true, d); }},
    {"remove_account", [](StoreContext c, bool d) { return remove_account_action(c, "1", d); }},
};

// The written flag of each answer: `removed` for removals, else `saved`.
json without_flags(json answer) {
  // dryRun is meant to differ between the two answers, so it is dropped. The other flags keep
  // their key and lose just their value, so an answer that lacks the flag altogether still
  // compares as different.
  answer.erase("dryRun");
  for (const char* flag : {"saved", "removed"})
    if (answer.contains(flag)) answer[flag] = "flag";
  return answer;
}

class JournalledActions : public ::testing::TestWithParam<NamedAction> {};

TEST_P(JournalledActions, DryRunGivesTheSameAnswerAndWritesNothing) {
  // Two databases are needed because the real run changes its own, and the preview must start from
  // the same state.
  EditDb real, preview;
  auto written = GetParam().run(real.ctx, false);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(real.rows("SELECT email FROM account_changes"),
            std::vector<std::string>{"Ada@Example.com"});
  std::string bytes = preview.file_bytes();
  auto shown = GetParam().run(preview.ctx, true);
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(preview.file_bytes(), bytes);
  EXPECT_EQ((*shown)["dryRun"], true);
  EXPECT_EQ((*written)["dryRun"], false);
  EXPECT_EQ(without_flags(*shown), without_flags(*written));
}

TEST_P(JournalledActions, OldSchemaRefusesRealChangesOnly) {
  // Dropping the journal table is what makes the schema count as old here.
  EditDb f("DROP TABLE account_changes;");
  std::string bytes = f.file_bytes();
  auto r = GetParam().run(f.ctx, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kOldSchemaMessage);
  EXPECT_EQ(f.file_bytes(), bytes);
  // The preview runs on the same file after the refusal, which shows that a dry run does not need
  // the missing table.
  auto preview = GetParam().run(f.ctx, true);
  EXPECT_TRUE(preview.ok()) << preview.error();
}

TEST_P(JournalledActions, RefusedJournalRowRollsEverythingBack) {
  // The trigger makes the journal insert fail inside the transaction, so any change the action
  // made before it has to be undone as well.
  EditDb f("CREATE TRIGGER refuse BEFORE INSERT ON account_changes BEGIN "
           "SELECT RAISE(ABORT, 'journal refused'); END;");
  std::string bytes = f.file_bytes();
  auto r = GetParam().run(f.ctx, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "journal refused");
  EXPECT_EQ(f.file_bytes(), bytes);
  EXPECT_FALSE(f.ctx.db.in_transaction());
}

TEST_P(JournalledActions, WaitsForAnotherWriterThenReportsTheLock) {
  EditDb f;
  std::string bytes = f.file_bytes();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(f.path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the action
  // finds the database locked from the start.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The action should keep trying for about 300 ms; the check below accepts 250 to leave room for
  // timer error.
  sqlite3_busy_timeout(f.ctx.db.raw(), 300);
  auto start = std::chrono::steady_clock::now();
  auto r = GetParam().run(f.ctx, false);
  auto waited = std::chrono::steady_clock::now() - start;
  // The second connection is released before the checks, because a failing ASSERT returns at once
  // and would leave it open with its lock.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(f.file_bytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(All, JournalledActions, ::testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bridge
