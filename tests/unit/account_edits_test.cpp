/*
 * These tests run the update, set and remove actions for accounts and their send-as addresses
 * against a database built afresh for each test, and look at what each call leaves behind. An
 * EditDb supplies the context for the action; afterwards the returned JSON or error text is
 * compared, and the stored rows are read back through plain SQL. In those read-backs columns are
 * joined with a bar and SQL NULL shows as the word NULL. Successful edits must also leave a row in
 * account_changes, while several refusal tests compare the database file byte for byte.
 */
#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "store/account_edits.h"

namespace bridge {
namespace {

using testing::EditDb;
using testing::now_seconds;
using Strings = std::vector<std::string>;
// Stands for an argument that was not given, which keeps the stored value. An empty string is
// different: it clears a name or signature, and is refused as a color.
const std::nullopt_t none = std::nullopt;

// The selector matches the address without regard to case, and the result reports the stored
// spelling. Blanks around name and color are dropped and the color is upper-cased, so " #a1b2c3 "
// is stored as #A1B2C3. The signature is not given and stays as it was.
TEST(UpdateAccount, WritesAllThreeColumnsAndOneJournalRow) {
  EditDb f;
  long long start = now_seconds();
  auto r = update_account_action(f.ctx, "ada@example.com", std::string(" Ada L. "),
                                 std::string(" #a1b2c3 "), none, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({
    "account": "Ada@Example.com",
    "after": {"color": "#A1B2C3", "displayName": "Ada L.", "signatureHtml": "<p>Ada</p>"},
    "before": {"color": "#112233", "displayName": "Ada", "signatureHtml": "<p>Ada</p>"},
    "dryRun": false, "saved": true})"));
  EXPECT_EQ(f.one("SELECT display_name, color, signature_html FROM accounts WHERE id = 1"),
            "Ada L.|#A1B2C3|<p>Ada</p>");
  // The time is bracketed by two clock readings, so the test needs no fixed clock. Both bounds are
  // inclusive because the call can finish within the same second.
  long long updated = std::stoll(f.one("SELECT updated_at FROM accounts WHERE id = 1"));
  EXPECT_GE(updated, start);
  EXPECT_LE(updated, now_seconds());
  // Account 2 must still have no update time, which shows that the edit is confined to the
  // selected row.
  EXPECT_EQ(f.one("SELECT updated_at IS NULL FROM accounts WHERE id = 2"), "1");
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
}

// The selector may also be the account's id as text. An empty name is stored as NULL, not as an
// empty string. In the plain signature the pair CR LF counts as one line break, so it gives a
// single br element, not two.
TEST(UpdateAccount, EmptyNameClearsAndPlainSignatureBecomesHtml) {
  EditDb f;
  auto r = update_account_action(f.ctx, "1", std::string(""), none,
                                 std::string("Ada\r\nEngineer"), false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["after"], json::parse(R"({"color": "#112233", "displayName": null,
                                          "signatureHtml": "<p>Ada<br>Engineer</p>"})"));
  EXPECT_EQ(f.one("SELECT display_name, color, signature_html FROM accounts WHERE id = 1"),
            "NULL|#112233|<p>Ada<br>Engineer</p>");
  // An empty signature clears it too.
  ASSERT_TRUE(update_account_action(f.ctx, "1", none, none, std::string("  "), false).ok());
  EXPECT_EQ(f.one("SELECT signature_html FROM accounts WHERE id = 1"), "NULL");
  // Both calls edited the same account and the journal still holds two rows: entries are added for
  // each edit, not merged by address.
  EXPECT_EQ(f.rows("SELECT email FROM account_changes").size(), 2u);
}

// Besides the texts, the cases fix the order of the checks: the account is looked up before the
// edit is examined, and a bad name is reported before a bad color when both are given, as in the
// third case.
TEST(UpdateAccount, RefusalsInOrderWriteNothing) {
  EditDb f;
  std::string before = f.file_bytes();
  struct Case {
    std::string selector;
    std::optional<std::string> name, color, signature;
    std::string error;
  };
  // The signature of 32769 bytes is one over the limit of 32768. The empty color shows that color
  // has no clearing form, so its message ends right after "got ". Errors are compared in full,
  // spacing included.
  const Case cases[] = {
      {"99", none, none, none, "no account with id 99"},
      {"1", none, none, none, "nothing to change: give displayName, color or signatureHtml"},
      {"1", std::string("a\tb"), std::string("red"), none,
       "displayName must be a single line of text"},
      {"1", none, std::string(""), none, "color must look like #5B8DEF, got "},
      {"1", none, std::string("#12345G"), none, "color must look like #5B8DEF, got #12345G"},
      {"1", none, none, std::string(32769, 'x'),
       "signatureHtml is too large (32769 bytes; 32768 at most).              Link images "
       "instead of embedding them."},
      {"sales@example.com", std::string("x"), none, none,
       "Sales@Example.com is a send-as address of Ada@Example.com. Give the account itself."},
  };
  for (const auto& c : cases) {
    auto r = update_account_action(f.ctx, c.selector, c.name, c.color, c.signature, false);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Comparing the whole file is stricter than querying the tables: a changed update time or a
  // stray journal row would show up as well.
  EXPECT_EQ(f.file_bytes(), before);
}

// A new address keeps the case it was given in, without the outer blanks. Its plain signature
// becomes HTML, with the angle brackets escaped so that they stay text.
TEST(SetSendAs, NewAddressGoesLastAndIsJournalled) {
  EditDb f;
  auto r = set_send_as_action(f.ctx, "Ada@example.com", " News@Example.com ",
                              std::string("News"), std::string("Line one\nLine < 2 > 1"), false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({
    "account": "Ada@Example.com", "added": true, "before": null, "dryRun": false, "saved": true,
    "sendAs": {"displayName": "News", "email": "News@Example.com",
               "signatureHtml": "<p>Line one<br>Line &lt; 2 &gt; 1</p>"}})"));
  // The account's addresses already have sort orders 4 and 7, so the new one gets 7 + 1 = 8. Its
  // update time stays NULL, since the row has been added but not yet edited.
  EXPECT_EQ(f.one("SELECT display_name, signature_html, sort_order, updated_at IS NULL "
                  "FROM account_identities WHERE email = 'News@Example.com' AND account_id = 1"),
            "News|<p>Line one<br>Line &lt; 2 &gt; 1</p>|8|1");
  // The journal names the account that owns the address, not the send-as address itself.
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
  // The first address of an account gets sort order 1.
  ASSERT_TRUE(set_send_as_action(f.ctx, "2", "alias@example.org", none, none, false).ok());
  EXPECT_EQ(f.one("SELECT sort_order FROM account_identities WHERE account_id = 2"), "1");
}

// An address that differs only in case updates the existing row instead of adding a second one.
// The stored spelling and sort order 4 survive, the empty name becomes NULL, and the signature
// that was not given is kept.
TEST(SetSendAs, ExistingAddressInOtherCaseKeepsStoredCaseAndPlace) {
  EditDb f;
  long long start = now_seconds();
  auto r = set_send_as_action(f.ctx, "1", "sales@EXAMPLE.com", std::string(""), none, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["added"], false);
  EXPECT_EQ((*r)["before"], json::parse(R"({"displayName": "Sales", "email": "Sales@Example.com",
                                           "signatureHtml": "<p>S</p>"})"));
  EXPECT_EQ((*r)["sendAs"], json::parse(R"({"displayName": null, "email": "Sales@Example.com",
                                           "signatureHtml": "<p>S</p>"})"));
  EXPECT_EQ(f.rows("SELECT email, display_name, signature_html, sort_order FROM "
                   "account_identities WHERE account_id = 1 ORDER BY sort_order"),
            (Strings{"Sales@Example.com|NULL|<p>S</p>|4", "help@example.com|NULL|NULL|7"}));
  EXPECT_GE(std::stoll(f.one("SELECT updated_at FROM account_identities WHERE sort_order = 4")),
            start);
  // Neither name nor signature: the same values are rewritten and still journalled.
  ASSERT_TRUE(set_send_as_action(f.ctx, "1", "help@example.com", none, none, false).ok());
  EXPECT_EQ(f.rows("SELECT email FROM account_changes").size(), 2u);
  // The update time is set although no value differs, so a call without name or signature still
  // counts as an edit.
  EXPECT_EQ(f.one("SELECT updated_at IS NOT NULL FROM account_identities WHERE sort_order = 7"),
            "1");
}

// The address is checked after the account is found and before the display name. The malformed
// address is echoed with its blanks, whereas the account's own address is echoed trimmed.
TEST(SetSendAs, Refusals) {
  EditDb f;
  std::string before = f.file_bytes();
  struct Case {
    std::string selector, address;
    std::optional<std::string> name;
    std::string error;
  };
  const Case cases[] = {
      {"nobody@example.com", "x@example.com", none, "no account matching"},
      {"1", " not-an-address ", none, " not-an-address  is not an e-mail address"},
      {"1", " ada@EXAMPLE.com ", none,
       "ada@EXAMPLE.com is the account's own address: its name and signature are the account's"},
      {"1", "new@example.com", std::string("a\nb"), "displayName must be a single line of text"},
  };
  for (const auto& c : cases) {
    auto r = set_send_as_action(f.ctx, c.selector, c.address, c.name, none, false);
    ASSERT_FALSE(r.ok()) << c.error;
    // Only the start of the message is compared, because the case for an unknown account lists
    // just its opening words.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(f.file_bytes(), before);
}

// The limit counts against additions only. With 100 addresses stored, a new one is refused, but an
// existing one can still be edited.
TEST(SetSendAs, HundredAddressesIsTheLimitForNewOnes) {
  std::string extra = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                      " INSERT INTO account_identities (account_id, email, sort_order)"
                      " SELECT 2, 'a' || i || '@example.org', i FROM n;";
  EditDb f(extra);
  auto r = set_send_as_action(f.ctx, "2", "new@example.org", none, none, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "bob@example.org already has 100 send-as addresses, the most one account takes");
  // A7 matches the stored a7 without regard to case, so this is an update and the full list does
  // not stand in its way.
  auto update = set_send_as_action(f.ctx, "2", "A7@example.org", std::string("Seven"), none, false);
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_EQ(f.one("SELECT display_name FROM account_identities WHERE email = 'a7@example.org'"),
            "Seven");
}

// The address is trimmed and matched without regard to case; the result describes the row as it
// was stored before it was deleted.
TEST(RemoveSendAs, RemovesTheStoredRow) {
  EditDb f;
  auto r = remove_send_as_action(f.ctx, "1", "  SALES@example.com ", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"account": "Ada@Example.com", "dryRun": false, "removed": true,
    "sendAs": {"displayName": "Sales", "email": "Sales@Example.com", "signatureHtml": "<p>S</p>"}})"));
  // The query has no account filter, so it also shows that no other account's address was removed
  // or left over.
  EXPECT_EQ(f.rows("SELECT email FROM account_identities"), Strings{"help@example.com"});
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
}

// The message repeats the address trimmed and lists what the account does have, in stored
// spelling.
TEST(RemoveSendAs, UnknownAddressListsTheAccountsAddresses) {
  EditDb f;
  auto r = remove_send_as_action(f.ctx, "1", " x@example.com ", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ada@Example.com has no send-as address x@example.com. It has: "
                       "Sales@Example.com, help@example.com");
  // The text x is not shaped like an address, yet it gets the ordinary answer: removal only looks
  // for a match. An account without addresses is reported with the word none, and the refusal is
  // the same when the last argument is true.
  r = remove_send_as_action(f.ctx, "cy@example.net", "x", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cy@example.net has no send-as address x. It has: none");
}

}  // namespace
}  // namespace bridge
