/*
 * These tests check how account and send-as rows are read from SQLite into structs when the stored
 * values are odd: wrong types, NULLs, blanks, or a table layout that differs from the fixture's.
 * Each FixtureDb is filled through SQL, loaded once through load_accounts or load_identities, and
 * compared field by field. Together they fix which oddities are tolerated with a default and which
 * make the whole load fail.
 */
#include <gtest/gtest.h>

#include "fixture_db.h"
#include "store/account.h"

namespace bridge {
namespace {

using testing::FixtureDb;

// Loads a database that must hold exactly one account and returns it. EXPECT is used because the
// ASSERT macros return without a value and so do not compile in a function that returns one.
Account only_account(FixtureDb& f) {
  auto accounts = load_accounts(f.db);
  EXPECT_TRUE(accounts.ok()) << accounts.error();
  EXPECT_EQ(accounts->size(), 1u);
  return accounts->at(0);
}

// A number is cut to its low 16 bits instead of being refused: 70000 - 65536 = 4464, 65536 gives 0
// and -1 gives 65535. Fractions are dropped. Text counts only if all of it is an integer, so '5x'
// is treated like NULL: 993 for IMAP, no value for SMTP.
TEST(LoadAccounts, PortsAreLenientAndCutToSixteenBits) {
  struct Case {
    const char* imap_port;
    const char* smtp_port;
    uint16_t imap;
    std::optional<uint16_t> smtp;
  };
  // The first two members are SQL literals pasted into the INSERT, which is why text values carry
  // their own quotes.
  const Case cases[] = {
      {"993", "587", 993, 587},
      {"'993'", "'+587'", 993, 587},
      {"NULL", "NULL", 993, std::nullopt},
      {"'abc'", "'abc'", 993, std::nullopt},
      {"X'01'", "'5x'", 993, std::nullopt},
      {"143.9", "587.2", 143, 587},
      {"65536", "70000", 0, 4464},
      {"-1", "-1", 65535, 65535},
  };
  for (const auto& c : cases) {
    FixtureDb f(std::string("INSERT INTO accounts (id, email, imap_port, smtp_port) VALUES (1, 'a@x.org', ") +
                c.imap_port + ", " + c.smtp_port + ");");
    Account a = only_account(f);
    EXPECT_EQ(a.imap_port, c.imap) << c.imap_port;
    EXPECT_EQ(a.smtp_port, c.smtp) << c.smtp_port;
  }
}

// Text is taken as stored, with case and blanks untouched, and numbers in text columns are read as
// their text, 42 as "42".
TEST(LoadAccounts, TextColumnsKeepStoredFormAndDefaults) {
  FixtureDb f(
      "INSERT INTO accounts (id, email, imap_host, imap_security, smtp_mode, imap_username,"
      " display_name, color, signature_html, resend_from_address)"
      " VALUES (1, ' Mixed@Case.ORG ', '', '', NULL, '', 42, 1.5, '', ' r@x.org ');");
  Account a = only_account(f);
  EXPECT_EQ(a.email, " Mixed@Case.ORG ");
  EXPECT_EQ(a.imap_host, "");
  EXPECT_EQ(a.imap_security, "");  // empty stays empty; only NULL takes the default
  EXPECT_EQ(a.smtp_mode, "smtp");
  EXPECT_EQ(a.imap_username, std::optional<std::string>(""));
  // A stored empty user name is still a user name, so it wins over the address. The SMTP name was
  // not set at all, and only then does the login fall back to the address.
  EXPECT_EQ(imap_login_name(a), "");
  EXPECT_EQ(smtp_login_name(a), " Mixed@Case.ORG ");
  EXPECT_EQ(a.display_name, std::optional<std::string>("42"));
  EXPECT_EQ(a.color, std::optional<std::string>("1.5"));
  EXPECT_EQ(a.signature_html, std::optional<std::string>(""));
  EXPECT_EQ(a.resend_from_address, std::optional<std::string>(" r@x.org "));
  EXPECT_FALSE(a.smtp_host);
  EXPECT_FALSE(a.imap_password_enc);
}

TEST(LoadAccounts, NullColumnsTakeTheirDefaults) {
  // The fixture's email column is NOT NULL; a client schema without the constraint is read too.
  FixtureDb f(
      "DROP TABLE account_identities; DROP TABLE folders; DROP TABLE messages;"
      "DROP TABLE accounts;"
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT, display_name TEXT, color TEXT,"
      " imap_host TEXT, imap_port INTEGER, imap_security TEXT, imap_username TEXT,"
      " imap_password_enc TEXT, smtp_mode TEXT, smtp_host TEXT, smtp_port INTEGER,"
      " smtp_security TEXT, smtp_username TEXT, smtp_password_enc TEXT, resend_api_key_enc TEXT,"
      " resend_from_address TEXT, signature_html TEXT, sort_order INTEGER, updated_at INTEGER);"
      "INSERT INTO accounts (id) VALUES (3);");
  Account a = only_account(f);
  EXPECT_EQ(a.id, 3);
  EXPECT_EQ(a.email, "");
  EXPECT_EQ(a.imap_host, "");
  EXPECT_EQ(a.imap_port, 993);
  EXPECT_EQ(a.imap_security, "ssl");
  EXPECT_EQ(a.smtp_mode, "smtp");
  // With neither a user name nor an address the fallback ends in an empty string, not in an error.
  EXPECT_EQ(imap_login_name(a), "");
  auto identities = load_identities(f.db, 3);
  ASSERT_TRUE(identities.ok()) << identities.error();
  EXPECT_TRUE(identities->empty());  // no identities table: no send-as addresses
}

// Account 9 has no sort order and comes first. Accounts 5 and 2 share order 1, so the lower id
// goes ahead, and account 1 with order 2 is last.
TEST(LoadAccounts, OrderBySortOrderThenIdWithNullFirst) {
  FixtureDb f(
      "INSERT INTO accounts (id, email, sort_order) VALUES"
      " (5, 'e@x.org', 1), (2, 'b@x.org', 1), (9, 'n@x.org', NULL), (1, 'a@x.org', 2);");
  auto accounts = load_accounts(f.db);
  ASSERT_TRUE(accounts.ok());
  std::vector<int64_t> ids;
  for (const auto& a : *accounts) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{9, 2, 5, 1}));
}

TEST(LoadAccounts, EmptyTableAndFailures) {
  FixtureDb empty;
  auto none = load_accounts(empty.db);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // A non-integer id fails the whole load: no partial list.
  FixtureDb bad(
      "DROP TABLE account_identities; DROP TABLE folders; DROP TABLE messages; DROP TABLE accounts;"
      "CREATE TABLE accounts (id, email, display_name, color, imap_host, imap_port, imap_security,"
      " imap_username, imap_password_enc, smtp_mode, smtp_host, smtp_port, smtp_security,"
      " smtp_username, smtp_password_enc, resend_api_key_enc, resend_from_address, signature_html,"
      " sort_order);"
      "INSERT INTO accounts (id, email, sort_order) VALUES (1, 'a@x.org', 0), ('2', 'b@x.org', 1);");
  // The columns are declared without a type, so SQLite keeps '2' as text. Row 1 is valid and sorts
  // first, yet the caller gets the error and not a list with one account.
  auto r = load_accounts(bad.db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid column type Text at index: 0, name: id");

  // A column that is absent is an error, unlike one that is present and NULL, which gets a default
  // or no value.
  FixtureDb missing_column("ALTER TABLE accounts DROP COLUMN color;");
  auto m = load_accounts(missing_column.db);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "no such column: color");
}

// Rows come by sort order and then by id: 11 has order 0, while 10 and 12 share order 1. Row 13
// belongs to account 2 and must not appear.
TEST(LoadIdentities, OrderAndStoredForm) {
  FixtureDb f(
      "INSERT INTO accounts (id, email) VALUES (1, 'a@x.org'), (2, 'b@x.org');"
      "INSERT INTO account_identities (id, account_id, email, display_name, signature_html, sort_order)"
      " VALUES (10, 1, ' Sales@X.org', 'Sales', NULL, 1), (11, 1, 'help@x.org', NULL, '<p>h</p>', 0),"
      " (12, 1, 'first@x.org', NULL, NULL, 1), (13, 2, 'other@x.org', NULL, NULL, 0);");
  auto r = load_identities(f.db, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].email, "help@x.org");
  EXPECT_EQ((*r)[0].signature_html, std::optional<std::string>("<p>h</p>"));
  EXPECT_EQ((*r)[1].email, " Sales@X.org");
  EXPECT_EQ((*r)[1].display_name, std::optional<std::string>("Sales"));
  EXPECT_EQ((*r)[2].email, "first@x.org");
}

}  // namespace
}  // namespace bridge
