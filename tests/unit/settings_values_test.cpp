/*
 * Tests how the JSON values in the settings table are read, changed and written back. The readers
 * are lenient: a damaged member is skipped and an unusable value reads as empty, so many inputs
 * here are broken on purpose. The readers normalise what they return, while apply_entry_change and
 * save_address_views work on the stored JSON and must leave alone what they do not own. Tests of
 * writing read the raw text back through stored(), not through the readers under test, and
 * journal_rows() counts the entries made beside it.
 */
#include <gtest/gtest.h>

#include "fixture_db.h"
#include "store/settings_values.h"

namespace bridge {
namespace {

using testing::FixtureDb;

// A settings row holding the SQL literal as its value.
std::string setting(const std::string& key, const std::string& value_sql) {
  return "INSERT INTO settings (key, value) VALUES ('" + key + "', " + value_sql + ");";
}

TEST(ReadPausedAccounts, KeepsOnlyPlainPositiveIntegers) {
  struct Case {
    const char* value_sql;
    std::vector<int64_t> ids;
  };
  // The first row keeps 3 twice: duplicates stay, while the text "4", zero, negatives and 5.0 are
  // dropped. In the second, 9223372036854775807 is the largest signed 64-bit value and is kept;
  // the next integer is dropped, not clamped. The remaining rows test the value as a whole: white
  // space around the array is fine, but trailing text, a cut-off array, a byte order mark or a
  // column that is not text gives an empty list.
  const Case cases[] = {
      {"'[3, \"4\", 0, -2, 5.0, 3]'", {3, 3}},
      {"'[1, 5e0, 9223372036854775807, 9223372036854775808, null, {}, [2]]'",
       {1, 9223372036854775807}},
      {"'  [7]  '", {7}},
      {"'{\"7\": true}'", {}},
      {"'7'", {}},
      {"'[7] x'", {}},
      {"'[7'", {}},
      {"NULL", {}},
      {"X'5B375D'", {}},  // the right text, but stored as a blob
      {"7", {}},
      {"'\xEF\xBB\xBF[7]'", {}},
  };
  for (const auto& c : cases) {
    FixtureDb f(setting("paused_accounts", c.value_sql));
    EXPECT_EQ(read_paused_accounts(f.db), c.ids) << c.value_sql;
  }
  FixtureDb none;
  EXPECT_TRUE(read_paused_accounts(none.db).empty());
  // A missing table reads like a missing row, with no error for the caller.
  FixtureDb no_table("DROP TABLE settings;");
  EXPECT_TRUE(read_paused_accounts(no_table.db).empty());
}

TEST(ReadPausedAccounts, InvalidUtf8ReadsAsEmpty) {
  FixtureDb f;
  // The CAST stores the bytes as text, so the row is turned down for its invalid UTF-8 and not for
  // being a blob, as in the case above.
  f.exec("INSERT INTO settings (key, value) VALUES ('paused_accounts', CAST(X'5B375DFF' AS TEXT));");
  EXPECT_TRUE(read_paused_accounts(f.db).empty());
}

TEST(ReadAddressColors, SkipsDamagedMembersAndNormalises) {
  FixtureDb f(setting("address_colors",
                      "'{\" 7\": {\"a@x.org\": \"#111111\"},"
                      " \"7\": {\" Mixed@Case.ORG \": \"#a1b2c3 \", \"nocolor@x.org\": \"111111\","
                      "        \"five@x.org\": \"#12345\", \"g@x.org\": \"#GGGGGG\", \"noat\": \"#222222\","
                      "        \"num@x.org\": 5, \"mixed@case.org\": \"#333333\"},"
                      " \"0\": {\"z@x.org\": \"#444444\"}, \"8\": {\"bad\": \"#555555\"},"
                      " \"9\": [\"a@x.org\"], \"x\": {\"a@x.org\": \"#666666\"},"
                      " \"+10\": {\"p@x.org\": \"#777777\"}, \"10\": {\"q@x.org\": \"#888888\"}}'"));
  // " Mixed@Case.ORG " sorts before "mixed@case.org" and gives the same address, so the
  // later one replaces it; "+10" sorts before "10" and is replaced likewise.
  AddressColors expected = {{7, {{"mixed@case.org", "#333333"}}}, {10, {{"q@x.org", "#888888"}}}};
  EXPECT_EQ(read_address_colors(f.db), expected);

  // With a single entry nothing is replaced, which shows the normalising alone: the address is
  // trimmed and lower-cased, the colour trimmed and upper-cased.
  FixtureDb normalised(setting("address_colors", "'{\"7\": {\" Mixed@Case.ORG \": \" #a1b2c3 \"}}'"));
  EXPECT_EQ(read_address_colors(normalised.db), (AddressColors{{7, {{"mixed@case.org", "#A1B2C3"}}}}));

  FixtureDb not_object(setting("address_colors", "'[1]'"));
  EXPECT_TRUE(read_address_colors(not_object.db).empty());
}

TEST(ParseAddressViews, ListsAndMaps) {
  json value = json::parse(R"({
    "grouped": [1, 2.0, 2.5, "3", 18446744073709551615, -4],
    "split": {"1": true},
    "found": {"7": ["Big@X.org ", "", 3, "big@x.org", "  "], " 8": ["a@x.org"], "+": ["n@x.org"],
              "9": "a@x.org", "10": [1, 2]},
    "hidden": [],
    "waiting": {"7": ["w@x.org"]}
  })");
  AddressViews v = parse_address_views(value);
  // Looser than the paused accounts: 2.0 counts as 2, negatives stay, and 18446744073709551615 is
  // clamped to the largest signed 64-bit value. 2.5 and the text "3" are dropped.
  EXPECT_EQ(v.grouped, (std::vector<int64_t>{1, 2, 9223372036854775807, -4}));
  EXPECT_TRUE(v.split.empty());
  // Blank strings and numbers are dropped from a list and duplicates stay. " 8" is read as id 8,
  // "+" is no number, and the "9" member is no list, so both of those are skipped. "10" holds no
  // text but is a list, so it stays with an empty entry.
  EXPECT_EQ(v.found, (AddressMap{{7, {"big@x.org", "big@x.org"}}, {8, {"a@x.org"}}, {10, {}}}));
  EXPECT_TRUE(v.hidden.empty());
  EXPECT_EQ(address_list_for(v.waiting, 7), (std::vector<std::string>{"w@x.org"}));
  EXPECT_TRUE(address_list_for(v.waiting, 8).empty());
  EXPECT_TRUE(parse_address_views(json::array()).grouped.empty());

  // Two names for one id: the later in byte order wins, even when it is empty.
  AddressViews twice = parse_address_views(json::parse(R"({"found": {" 7": ["a@x.org"], "7": []}})"));
  EXPECT_EQ(twice.found, (AddressMap{{7, {}}}));
}

TEST(FoundAddresses, ReadsOnlyThePlainDecimalMember) {
  FixtureDb f(setting("address_views",
                      "'{\"found\": {\"7\": [\"Big@X.org \", \"\", 3, \"big@x.org\", \"noat\"],"
                      " \"+8\": [\"a@x.org\"], \"-3\": [\"neg@x.org\"]}}'"));
  // An entry without an at sign, such as "noat", is dropped here along with the blank and the
  // number.
  EXPECT_EQ(found_addresses(f.db, 7), (std::vector<std::string>{"big@x.org", "big@x.org"}));
  // The member is looked up by the name "8", so "+8" is not found. parse_address_views reads the
  // names as numbers and does find it, as the check below shows.
  EXPECT_TRUE(found_addresses(f.db, 8).empty());
  EXPECT_EQ(found_addresses(f.db, -3), (std::vector<std::string>{"neg@x.org"}));
  EXPECT_EQ(parse_address_views(read_address_views(f.db)).found.at(8),
            (std::vector<std::string>{"a@x.org"}));

  for (const char* damaged : {"'{\"found\": [1]}'", "'{\"found\": {\"7\": \"a@x.org\"}}'"}) {
    FixtureDb d(setting("address_views", damaged));
    EXPECT_TRUE(found_addresses(d.db, 7).empty()) << damaged;
  }
  // These values cannot be used as a whole, so read_address_views gives an empty object. In the
  // pair above the value is an object and just its "found" part is damaged.
  for (const char* unreadable : {"'[]'", "'{\"found\": {\"7\": [\"a@x.org\"]}} trailing'", "NULL"}) {
    FixtureDb d(setting("address_views", unreadable));
    EXPECT_TRUE(found_addresses(d.db, 7).empty()) << unreadable;
    EXPECT_EQ(read_address_views(d.db), json::object()) << unreadable;
  }
}

TEST(ApplyEntryChange, HideAndShow) {
  json hidden = apply_entry_change(json::object(), 7, " A@X.org ", false);
  // Hiding writes both lists, even when one is empty, and stores the address trimmed and
  // lower-cased. Showing it again empties the list but keeps the member.
  EXPECT_EQ(hidden, json::parse(R"({"hidden": {"7": ["a@x.org"]}, "waiting": {"7": []}})"));
  json shown = apply_entry_change(hidden, 7, "a@x.org", true);
  EXPECT_EQ(shown, json::parse(R"({"hidden": {"7": []}, "waiting": {"7": []}})"));

  // Other elements stay as they were and in place; the address moves to the end once.
  json before = json::parse(R"({"hidden": {"7": [" A@x.org", 3, "Keep@X.org", "a@x.org"],
                                          "8": ["a@x.org"]},
                               "waiting": {"7": ["a@x.org", "w@x.org"]}, "other": [1]})");
  json after = apply_entry_change(before, 7, "a@x.org", false);
  EXPECT_EQ(after, json::parse(R"({"hidden": {"7": [3, "Keep@X.org", "a@x.org"], "8": ["a@x.org"]},
                                   "waiting": {"7": ["w@x.org"]}, "other": [1]})"));

  // Members of the wrong type are replaced; a value that is not an object is returned as is.
  json broken = json::parse(R"({"hidden": [1], "waiting": {"7": "x"}})");
  EXPECT_EQ(apply_entry_change(broken, 7, "a@x.org", false),
            json::parse(R"({"hidden": {"7": ["a@x.org"]}, "waiting": {"7": []}})"));
  EXPECT_EQ(apply_entry_change(json::array({1}), 7, "a@x.org", false), json::array({1}));
}

// Reads the raw text of a setting, so that the exact bytes written can be compared. The key must
// exist, or the checks here fail.
std::string stored(FixtureDb& f, const std::string& key) {
  auto stmt = f.db.prepare("SELECT value FROM settings WHERE key = ?1");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->bind_text(1, key).ok());
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row);
  return stmt->column_bytes(0);
}

// Counts the journal rows for an address spelled exactly as given, with no trimming or case
// folding.
int64_t journal_rows(FixtureDb& f, const std::string& email) {
  auto stmt = f.db.prepare("SELECT COUNT(*) FROM account_changes WHERE email = ?1");
  EXPECT_TRUE(stmt->bind_text(1, email).ok());
  EXPECT_TRUE(*stmt->step());
  return stmt->column_int(0);
}

TEST(SaveAddressViews, KeepsForeignMembersAndOtherAccounts) {
  FixtureDb f(setting("address_views",
                      "'{\"zeta\": {\"b\": 1, \"a\": [true]}, \"found\": {\"8\": [\"f@x.org\"]},"
                      " \"hidden\": {\"8\": [\"Other@X.org\"]}, \"alpha\": \"keep\", \"grouped\": [8]}'"));
  Account account;
  account.id = 7;
  account.email = " Seven@X.org";
  ASSERT_TRUE(save_address_views(f.db, account, "New@X.org", false).ok());
  EXPECT_EQ(stored(f, "address_views"),
            R"({"alpha":"keep","found":{"8":["f@x.org"]},"grouped":[8],)"
            R"("hidden":{"7":["new@x.org"],"8":["Other@X.org"]},"waiting":{"7":[]},)"
            R"("zeta":{"a":[true],"b":1}})");
  // The journal row carries the account's address as stored, with its leading space.
  EXPECT_EQ(journal_rows(f, " Seven@X.org"), 1);
}

TEST(SaveAddressViews, ReplacesAValueThatIsNotAnObject) {
  FixtureDb f(setting("address_views", "'[1, 2]'"));
  Account account;
  account.id = 3;
  account.email = "a@x.org";
  // apply_entry_change alone would return the array unchanged; saving starts from an empty object
  // instead. Showing an address that was never hidden still writes both empty lists.
  ASSERT_TRUE(save_address_views(f.db, account, "b@x.org", true).ok());
  EXPECT_EQ(stored(f, "address_views"), R"({"hidden":{"3":[]},"waiting":{"3":[]}})");
}

TEST(SaveAddressViews, OldSchemaAndFailedJournalLeaveTheValue) {
  Account account;
  account.id = 3;
  account.email = "a@x.org";
  // Without the account_changes table the change could not be journalled, so the save is refused
  // and the setting keeps its old text.
  FixtureDb old(setting("address_views", "'{}'") + "DROP TABLE account_changes;");
  auto r = save_address_views(old.db, account, "b@x.org", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kOldSchemaMessage);
  EXPECT_EQ(stored(old, "address_views"), "{}");

  // The trigger lets the table exist but makes the insert fail. The setting and its journal row
  // must stand or fall together, so the old value has to remain, and the trigger's own message
  // reaches the caller.
  FixtureDb failing(setting("address_views", "'{}'") +
                    "CREATE TRIGGER no_journal BEFORE INSERT ON account_changes "
                    "BEGIN SELECT RAISE(ABORT, 'journal refused'); END;");
  auto j = save_address_views(failing.db, account, "b@x.org", false);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error(), "journal refused");
  EXPECT_EQ(stored(failing, "address_views"), "{}");
}

TEST(WriteSetting, UpsertsTheCompactText) {
  FixtureDb f(setting("paused_accounts", "'[1]'"));
  // This key already has a row and the next one does not, so the two calls cover both the update
  // and the insert.
  ASSERT_TRUE(write_setting(f.db, "paused_accounts", json::array({2, 5})).ok());
  ASSERT_TRUE(write_setting(f.db, "address_colors", json{{"7", {{"a@x.org", "#ABCDEF"}}}}).ok());
  EXPECT_EQ(stored(f, "paused_accounts"), "[2,5]");
  EXPECT_EQ(stored(f, "address_colors"), R"({"7":{"a@x.org":"#ABCDEF"}})");
  // Counts rows without a time across the whole table, so it covers the updated row as well as the
  // inserted one.
  auto stmt = f.db.prepare("SELECT COUNT(*) FROM settings WHERE updated_at IS NULL");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int(0), 0);
}

}  // namespace
}  // namespace bridge
