/*
 * Exercises opening the SQLite store, reading loosely typed columns, looking up schema objects and
 * folders, and the journalled write. Most tests build a fixture database in a temporary folder
 * through Db, seed it with extra SQL, then check both the returned result and what the tables
 * hold. The journal tests share one small update, so the changed display name tells whether a
 * write survived, and in_transaction tells whether the connection was left in the middle of one.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "store/app_db.h"
#include "test_db.h"

namespace bridge {
namespace {

using testing::TempDir;

// Member order matters: dir must exist before path is made inside it, and db opens path.
// Destruction runs in reverse, so the connection closes before the temporary folder object goes.
struct Db {
  TempDir dir;
  std::string path;
  AppDb db;
  explicit Db(const std::string& extra = "")
      : path(testing::make_fixture_db(dir.path() / "parvel.db", extra)),
        db(std::move(*open_app_db(path))) {}
};

// SQLite's default open mode creates a missing database, so the test also looks for a stray file
// after the error.
TEST(OpenAppDb, MissingFileIsAnErrorAndNothingIsCreated) {
  TempDir dir;
  auto path = (dir.path() / "parvel.db").string();
  auto r = open_app_db(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "open " + path + ": unable to open database file: " + path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The path comes from outside: an error shows its control characters escaped.
TEST(OpenAppDb, ErrorsShowThePathEscaped) {
  using namespace std::string_literals;
  TempDir dir;
  // The middle folder does not exist, so the open fails and the message has to show the escape
  // sequence, the bell and the line feed in its name.
  auto path = (dir.path() / "x\x1b]0;t\x07\ny" / "parvel.db").string();
  auto shown = (dir.path() / "x\\u{1b}]0;t\\u{7}\\ny" / "parvel.db").string();
  auto r = open_app_db(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "open " + shown + ": unable to open database file: " + shown);
  // The s suffix keeps the text after the NUL, and the split literal keeps the b from being read
  // as a third hex digit of \x1b.
  auto nul = open_app_db("a\0\x1b" "b"s);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "open a\\0\\u{1b}b: path is not valid Unicode");
}

TEST(OpenAppDb, AcceptsUriNames) {
  Db fixture;
  auto r = open_app_db("file:" + fixture.path + "?mode=rw");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(table_exists(*r, "accounts"));
  auto timeout = r->prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(timeout.ok() && *timeout->step());
  EXPECT_EQ(timeout->column_int(0), 15000);
}

// Text counts as an integer only when all of it is a signed 64-bit number, so ' 7' and '9.5' give
// none. A stored real is cut toward zero (9.5 gives 9) and clamped at the limits (1e300 gives
// INT64_MAX). Blobs read as text, with a replacement character for a byte that is not UTF-8.
TEST(LenientColumns, IntegerAndTextRules) {
  Db f;
  struct Case {
    const char* expr;
    std::optional<int64_t> integer;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"'993'", 993, "993"},
      {"'+993'", 993, "+993"},
      {"'-1'", -1, "-1"},
      {"'9.5'", std::nullopt, "9.5"},
      {"9.5", 9, "9.5"},
      {"1e300", INT64_MAX, std::nullopt},
      {"-1e300", INT64_MIN, std::nullopt},
      {"''", std::nullopt, ""},
      {"' 7'", std::nullopt, " 7"},
      {"'+'", std::nullopt, "+"},
      {"'9223372036854775808'", std::nullopt, "9223372036854775808"},
      {"NULL", std::nullopt, std::nullopt},
      {"12", 12, "12"},
      {"2.0", 2, "2"},
      {"-5", -5, "-5"},
      {"X'6869'", std::nullopt, "hi"},
      {"X'ff'", std::nullopt, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto stmt = f.db.prepare(std::string("SELECT ") + c.expr);
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    auto integer = lenient_integer_column(*stmt, 0);
    ASSERT_TRUE(integer.ok());
    EXPECT_EQ(*integer, c.integer) << c.expr;
    auto text = optional_text_column(*stmt, 0);
    ASSERT_TRUE(text.ok());
    if (c.text) {
      EXPECT_EQ(*text, c.text) << c.expr;
    } else if (std::string(c.expr) == "NULL") {
      EXPECT_FALSE(text->has_value());
    }
    // The query has one column, so index 1 is out of range and must be an error, not an absent
    // value.
    EXPECT_FALSE(lenient_integer_column(*stmt, 1).ok());
  }
}

// A default string_view has a null data pointer, which sqlite3_bind_text would take as NULL;
// typeof would then answer "null".
TEST(Stmt, AnEmptyViewBindsAnEmptyTextNotNull) {
  Db f;
  auto stmt = f.db.prepare("SELECT typeof(?1), length(?1)");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt->bind_text(1, std::string_view()).ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_bytes(0), "text");
  EXPECT_EQ(stmt->column_int(1), 0);
}

// A view is no table, and the name is compared by case although SQL itself ignores it. Of two
// folders marked 'sent' the first inserted is returned; a NULL path counts as no folder.
TEST(Schema, TableExistsAndSpecialFolder) {
  Db f(
      "CREATE VIEW v AS SELECT 1;"
      "INSERT INTO accounts (id, email) VALUES (1, 'a@example.com');"
      "INSERT INTO folders (account_id, path, special_use) VALUES (1, 'Sent Items', 'sent'),"
      " (1, 'Other Sent', 'sent'), (1, NULL, 'trash');");
  EXPECT_TRUE(table_exists(f.db, "accounts"));
  EXPECT_FALSE(table_exists(f.db, "v"));
  EXPECT_FALSE(table_exists(f.db, "ACCOUNTS"));
  EXPECT_EQ(special_folder(f.db, 1, "sent"), "Sent Items");
  EXPECT_EQ(special_folder(f.db, 1, "trash"), std::nullopt);
  EXPECT_EQ(special_folder(f.db, 2, "sent"), std::nullopt);
}

// Reads the first column of the first row, so the query must yield one, as COUNT(*) does even when
// nothing matches.
int count(AppDb& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(*stmt->step());
  return static_cast<int>(stmt->column_int(0));
}

// An UPDATE that matches no row still succeeds, so tests that look for the new name must first
// insert account 1.
Status rename_account(AppDb& db) {
  TRY(auto stmt, db.prepare("UPDATE accounts SET display_name = 'New' WHERE id = 1"));
  return stmt.run();
}

// The leading blank and the capital show that the journal keeps the address exactly as given.
TEST(JournalledChange, WritesChangeAndJournalTogether) {
  Db f("INSERT INTO accounts (id, email) VALUES (1, ' A@Example.com');");
  ASSERT_TRUE(journalled_change(f.db, rename_account, {" A@Example.com"}).ok());
  EXPECT_EQ(count(f.db, "SELECT COUNT(*) FROM accounts WHERE display_name = 'New'"), 1);
  EXPECT_EQ(count(f.db, "SELECT COUNT(*) FROM account_changes WHERE email = ' A@Example.com'"), 1);
  EXPECT_FALSE(f.db.in_transaction());
}

// RAISE(ABORT) undoes only the failing insert and leaves the transaction open, so the rename
// disappears only if journalled_change rolls back itself.
TEST(JournalledChange, RollsBackWhenTheJournalInsertFails) {
  Db f(
      "INSERT INTO accounts (id, email) VALUES (1, 'a@example.com');"
      "CREATE TRIGGER refuse BEFORE INSERT ON account_changes BEGIN"
      " SELECT RAISE(ABORT, 'journal refused'); END;");
  auto r = journalled_change(f.db, rename_account, {"a@example.com"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "journal refused");
  EXPECT_EQ(count(f.db, "SELECT COUNT(*) FROM accounts WHERE display_name = 'New'"), 0);
  EXPECT_FALSE(f.db.in_transaction());
}

// The flag stays false only if the missing journal table is noticed before the change is called.
TEST(JournalledChange, RefusesAnOldSchemaBeforeWriting) {
  Db f("INSERT INTO accounts (id, email) VALUES (1, 'a@example.com'); DROP TABLE account_changes;");
  bool ran = false;
  auto r = journalled_change(
      f.db, [&](AppDb&) -> Status { ran = true; return {}; }, {"a@example.com"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kOldSchemaMessage);
  EXPECT_FALSE(ran);
}

TEST(JournalledChange, WaitsForTheBusyTimeoutThenReportsLocked) {
  Db f("INSERT INTO accounts (id, email) VALUES (1, 'a@example.com');");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(f.path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without any write, so the other connection
  // cannot start its own.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // A shorter timeout keeps the test quick; OpenAppDb.AcceptsUriNames checks the real one.
  sqlite3_busy_timeout(f.db.raw(), 300);
  auto start = std::chrono::steady_clock::now();
  auto r = journalled_change(f.db, rename_account, {"a@example.com"});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
  // The bound lies 50 ms under the timeout set above: enough to prove a wait rather than an
  // immediate failure.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(count(f.db, "SELECT COUNT(*) FROM account_changes"), 0);
}

}  // namespace
}  // namespace bridge
