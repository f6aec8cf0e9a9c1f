/*
 * Runs pause_account_action and remove_account_action against a fixture database and checks the
 * returned JSON, the rows left in the tables and, where nothing may change, the raw bytes of the
 * file. An EditDb can take extra SQL, which the tests use to seed a paused list, drop a table or
 * add a trigger that makes a write fail. The action gets at the database and the credential store
 * through f.ctx, so a test prepares f first, acts, then looks at f again.
 */
#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "memory_credential_store.h"
#include "store/pause_remove.h"

namespace bridge {
namespace {

using testing::EditDb;
using Strings = std::vector<std::string>;

// The value is spliced into a quoted SQL literal as it is, so it must hold no single quote. The
// zero in updated_at lets a test see that a later write moved the time.
std::string paused_sql(const std::string& value) {
  return "INSERT INTO settings (key, value, updated_at) VALUES ('paused_accounts', '" + value +
         "', 0);";
}

TEST(PauseAccount, RewritesTheSortedListAndJournals) {
  struct Case {
    std::string stored;
    bool paused;
    std::string written;
  };
  // In the second case the string, the zero, the negative number and the float are dropped, 3
  // stays, and account 1 is added and sorted in front, giving [1,3]. In the third, unpausing
  // removes both copies of 1.
  const Case cases[] = {
      {"[3]", true, "[1,3]"},
      {"[3,\"4\",0,-2,5.0]", true, "[1,3]"},  // what the reader skips does not survive
      {"[1,3,1]", false, "[3]"},
      {"[1]", false, "[]"},
  };
  for (const auto& c : cases) {
    EditDb f(paused_sql(c.stored));
    // Taken before the action, so a write within the same second still passes the check below,
    // while the seeded 0 does not.
    long long start = testing::now_seconds();
    auto r = pause_account_action(f.ctx, "ada@example.com", c.paused, false);
    ASSERT_TRUE(r.ok()) << r.error();
    // Each case changes the state, so "before" is the opposite of "after". The account appears in
    // its stored spelling although the selector is lower case.
    EXPECT_EQ(*r, (json{{"account", "Ada@Example.com"},
                        {"after", {{"paused", c.paused}}},
                        {"before", {{"paused", !c.paused}}},
                        {"dryRun", false},
                        {"saved", true}}));
    EXPECT_EQ(f.one("SELECT value FROM settings WHERE key = 'paused_accounts'"), c.written)
        << c.stored;
    EXPECT_GE(std::stoll(f.one("SELECT updated_at FROM settings WHERE key = 'paused_accounts'")),
              start);
    // The database is new for each case, so exactly one journal row must come from the one change.
    EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
  }
}

// The test seeds no list of its own, and the written value holds the new id alone.
TEST(PauseAccount, FirstPauseCreatesTheValue) {
  EditDb f;
  ASSERT_TRUE(pause_account_action(f.ctx, "2", true, false).ok());
  EXPECT_EQ(f.one("SELECT value FROM settings WHERE key = 'paused_accounts'"), "[2]");
}

TEST(PauseAccount, TheStateItHasOrADryRunWritesNothing) {
  struct Case {
    std::string stored;
    bool paused, dry_run, before;
  };
  // The first two cases ask for the state the account already has; the last two would change it
  // but are dry runs. "before" comes from the stored list, so [3] reads as not paused for account
  // 1.
  const Case cases[] = {
      {"[1]", true, false, true},
      {"[3]", false, false, false},
      {"[3]", true, true, false},
      {"[1]", false, true, true},
  };
  for (const auto& c : cases) {
    EditDb f(paused_sql(c.stored));
    // Read after the seeding, so the bytes include it, and even a new timestamp or journal row
    // would show as a difference.
    std::string bytes = f.file_bytes();
    auto r = pause_account_action(f.ctx, "1", c.paused, c.dry_run);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["before"]["paused"], c.before);
    // "after" gives the requested state even in a dry run, when the file does not hold it; "saved"
    // is what tells them apart.
    EXPECT_EQ((*r)["after"]["paused"], c.paused);
    EXPECT_EQ((*r)["dryRun"], c.dry_run);
    EXPECT_EQ((*r)["saved"], false);
    EXPECT_EQ(f.file_bytes(), bytes);
  }
}

TEST(PauseAccount, RefusesASendAsAddress) {
  EditDb f;
  // The address is found, but as an identity of another account, so the error names the owner
  // instead of pausing it.
  auto r = pause_account_action(f.ctx, "sales@example.com", true, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Sales@Example.com is a send-as address of Ada@Example.com. Give the account itself.");
}

TEST(RemoveAccount, SelectorMustBeAFullAddressOrAnId) {
  EditDb f;
  struct Case {
    std::string selector, error;
  };
  // Blanks around a selector are trimmed before it is quoted. A single sign is accepted, so "+5"
  // is looked up as id 5, while "+-1" is no number. The twenty nines exceed 64 bits and must be
  // refused as a selector, not wrapped to some other id.
  const Case cases[] = {
      {" ada ", "give the account's full address or its id, not \"ada\""},
      {"1.5", "give the account's full address or its id, not \"1.5\""},
      {"+-1", "give the account's full address or its id, not \"+-1\""},
      {"99999999999999999999", "give the account's full address or its id, not "
                               "\"99999999999999999999\""},
      {"+5", "no account with id 5"},
      {"-5", "no account with id -5"},
      {"sales@example.com",
       "Sales@Example.com is a send-as address of Ada@Example.com. Give the account itself."},
  };
  for (const auto& c : cases) {
    // Not a dry run, so only the refusal keeps the shared database as it was for the next case.
    auto r = remove_account_action(f.ctx, c.selector, false);
    ASSERT_FALSE(r.ok()) << c.selector;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(RemoveAccount, CascadesAndLeavesForeignKeysOff) {
  EditDb f(paused_sql("[1]"));
  // Blanks and letter case in the address do not matter.
  auto r = remove_account_action(f.ctx, " ada@EXAMPLE.com ", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"account": "Ada@Example.com", "dryRun": false, "id": 1,
    "note": "The mailbox on the server is untouched. Parvel on the other devices removes the account at its next sync. Adding it again asks for its password or sign-in.",
    "removed": true, "savedMessagesRemoved": 3})"));
  EXPECT_EQ(f.rows("SELECT id FROM accounts"), (Strings{"2", "3"}));
  EXPECT_EQ(f.rows("SELECT account_id FROM account_identities"), Strings{});
  // Account 3 stays but has no folders, so the single row of account 2 is all that is left.
  EXPECT_EQ(f.rows("SELECT account_id FROM folders"), Strings{"2"});
  EXPECT_EQ(f.rows("SELECT account_id FROM messages"), Strings{"2"});
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
  // Removal does not touch the paused list, so the id of the removed account stays in it.
  EXPECT_EQ(f.one("SELECT value FROM settings WHERE key = 'paused_accounts'"), "[1]");
  // SQLite keeps this setting per connection, so it has to be read through the connection the
  // action used. The cascade needs it on; it must be off again afterwards.
  auto fk = f.ctx.db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk.ok());
  ASSERT_TRUE(*fk->step());
  EXPECT_EQ(fk->column_int(0), 0);
}

// Every entry of every kind under both services, for accounts 1 and 2.
void seed_entries(testing::MemoryCredentialStore& store) {
  // Two services, four kinds and two ids make 16 entries.
  for (const char* service : {"parvel", "tolv-mail"})
    for (const char* kind : {"imap", "smtp", "resend", "oauth"})
      for (int id : {1, 2}) store.put(service, std::string(kind) + "." + std::to_string(id), "s");
}

// Targets have the form "imap.1.parvel", user name then service, and come in the order of the
// store's map, which the expected lists follow.
std::vector<std::string> targets(const testing::MemoryCredentialStore& store) {
  std::vector<std::string> out;
  for (const auto& [target, blob] : store.blobs) out.push_back(target);
  return out;
}

TEST(RemoveAccount, DeletesTheAccountsEntriesUnderBothServices) {
  EditDb f;
  seed_entries(f.credentials);
  // A refused deletion under "parvel" leaves the older entry of that user name alone.
  f.credentials.failures.emplace("smtp.1.parvel", StoreError::platform_failure("denied"));
  // A credential that cannot be deleted does not fail the removal.
  ASSERT_TRUE(remove_account_action(f.ctx, "1", false).ok());
  std::vector<std::string> left = targets(f.credentials);
  // Of the 8 entries of account 1, 6 are gone and the smtp pair stays, which with the 8 of account
  // 2 leaves 10.
  EXPECT_EQ(left, (Strings{"imap.2.parvel", "imap.2.tolv-mail", "oauth.2.parvel",
                           "oauth.2.tolv-mail", "resend.2.parvel", "resend.2.tolv-mail",
                           "smtp.1.parvel", "smtp.1.tolv-mail", "smtp.2.parvel",
                           "smtp.2.tolv-mail"}));
}

TEST(RemoveAccount, DryRunAndFailedRemovalLeaveTheCredentialStoreAlone) {
  EditDb f("CREATE TRIGGER refuse BEFORE INSERT ON account_changes BEGIN "
           "SELECT RAISE(ABORT, 'journal refused'); END;");
  seed_entries(f.credentials);
  auto all = targets(f.credentials);
  // Succeeds in spite of the trigger, so a dry run does not get as far as the journal insert.
  ASSERT_TRUE(remove_account_action(f.ctx, "1", true).ok());
  EXPECT_EQ(targets(f.credentials), all);
  // The journal insert fails here, so credentials may only be deleted once the database change has
  // gone through; otherwise an account that is still there would lose its passwords.
  ASSERT_FALSE(remove_account_action(f.ctx, "1", false).ok());
  EXPECT_EQ(targets(f.credentials), all);
}

TEST(RemoveAccount, DryRunCountsAndWritesNothing) {
  EditDb f;
  std::string bytes = f.file_bytes();
  auto r = remove_account_action(f.ctx, "1", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["removed"], false);
  EXPECT_EQ((*r)["dryRun"], true);
  // The dry run gives the same count as the real removal of account 1.
  EXPECT_EQ((*r)["savedMessagesRemoved"], 3);
  EXPECT_EQ(f.file_bytes(), bytes);
}

TEST(RemoveAccount, WithoutAMessagesTableTheCountIsNull) {
  EditDb f("DROP TABLE messages;");
  auto r = remove_account_action(f.ctx, "2", false);
  ASSERT_TRUE(r.ok()) << r.error();
  // Null says that there was nothing to count, which differs from a count of 0. The account is
  // removed all the same.
  EXPECT_EQ((*r)["savedMessagesRemoved"], nullptr);
  EXPECT_EQ(f.rows("SELECT id FROM accounts"), (Strings{"1", "3"}));
}

TEST(RemoveAccount, AFailedRemovalKeepsTheAccountAndTurnsForeignKeysOff) {
  // The trigger fires when the removal reaches the account's folders, so the failure comes in the
  // middle of the work.
  EditDb f("CREATE TRIGGER keep BEFORE DELETE ON folders BEGIN "
           "SELECT RAISE(ABORT, 'folders are kept'); END;");
  std::string bytes = f.file_bytes();
  auto r = remove_account_action(f.ctx, "1", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "folders are kept");
  // Unchanged bytes show that whatever was done before the failure was rolled back.
  EXPECT_EQ(f.file_bytes(), bytes);
  // SQLite ignores a change of this setting inside a transaction, so on the failure path too it
  // can only be switched off once the rollback is done.
  auto fk = f.ctx.db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk.ok());
  ASSERT_TRUE(*fk->step());
  EXPECT_EQ(fk->column_int(0), 0);
}

}  // namespace
}  // namespace bridge
