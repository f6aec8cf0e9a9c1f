/*
 * Runs the colour and visibility actions on a freshly seeded SQLite file and checks the JSON they
 * return, the accounts and settings values they leave, and the rows they add to account_changes.
 * EntryDb supplies the seed and the StoreContext that the actions work through; one() and rows()
 * then read the result back over a second connection. Where a call must leave the file alone,
 * several tests compare file_bytes() before and after, so even a rewritten timestamp would show.
 * The last boolean of both actions is the dry-run switch.
 */
#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "store/entry_edits.h"

namespace bridge {
namespace {

using testing::EditDb;
using Strings = std::vector<std::string>;
const std::nullopt_t none = std::nullopt;
using Opt = std::optional<std::string>;

// Ada shows per address (a provider IMAP host); Bob shows as one entry and
// carries Cy's own address as a send-as address.
const char* const kSeed = R"sql(
INSERT INTO accounts (id, email, color, imap_host, sort_order) VALUES
  (1, 'Ada@Example.com', '#112233', 'imap.gmail.com', 1),
  (2, 'bob@example.org', NULL, 'imap.example.org', 2),
  (3, 'cy@example.net', '#abcdef', 'imap.example.net', 3);
INSERT INTO account_identities (account_id, email, sort_order) VALUES
  (1, 'Sales@Example.com', 1), (1, 'help@example.com', 2),
  (2, 'bob@shop.example.org', 1), (2, 'cy@example.net', 2);
INSERT INTO settings (key, value, updated_at) VALUES
  ('address_colors', '{"1":{"help@example.com":"#00FF00"}}', 0),
  ('address_views', '{"found":{"2":["found@example.org"]},"other":true}', 0);
)sql";

// Swaps the fixture's default seed for kSeed. Extra SQL runs after the seed, so a test can add
// accounts, overwrite a seeded settings row or install a trigger.
struct EntryDb : EditDb {
  explicit EntryDb(const std::string& extra = "") : EditDb(extra, kSeed) {}
  // Gives the stored JSON as text, unparsed, so comparisons also pin the key order and the letter
  // case of addresses and colours.
  std::string colors() const {
    return one("SELECT value FROM settings WHERE key = 'address_colors'");
  }
};

TEST(AddressDomain, LowerCasedTextAfterTheLastAt) {
  // The first case is cut at its second @, leaving Example.COM to be lower-cased. No @ and nothing
  // after the @ both give an empty string, while an empty local part still yields the domain. The
  // accented case shows that lower-casing goes beyond ASCII.
  const std::pair<const char*, const char*> cases[] = {
      {" A@B@Example.COM ", "example.com"}, {"no-at", ""}, {"x@", ""},
      {"\u00c4b@\u00c9X.com", "\u00e9x.com"}, {"@d.e", "d.e"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(address_domain(in), out) << in;
}

TEST(EntryColor, OwnEntryKeepsUncolouredAddressesAtTheirShownColour) {
  EntryDb f;
  // Taken before the action, so the stored times can be equal or later; an exact match would fail
  // when the clock ticks in between.
  long long start = testing::now_seconds();
  // The account is given by its id as text. The colour is trimmed and upper-cased before it is
  // compared or stored.
  auto r = set_entry_color_action(f.ctx, " #ff0000 ", std::string("1"), none, none, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"accounts": [{
      "account": "Ada@Example.com",
      "after": {"addressColors": {"help@example.com": "#00FF00", "sales@example.com": "#112233"},
                "color": "#FF0000"},
      "before": {"addressColors": {"help@example.com": "#00FF00"}, "color": "#112233"},
      "changed": true, "entries": ["Ada@Example.com"]}],
    "color": "#FF0000", "dryRun": false, "saved": true})"));
  EXPECT_EQ(f.one("SELECT color FROM accounts WHERE id = 1"), "#FF0000");
  EXPECT_GE(std::stoll(f.one("SELECT updated_at FROM accounts WHERE id = 1")), start);
  EXPECT_EQ(f.colors(), R"({"1":{"help@example.com":"#00FF00","sales@example.com":"#112233"}})");
  // The seed sets this time to 0, so a value from start onwards proves that the action updated the
  // row.
  EXPECT_GE(std::stoll(f.one("SELECT updated_at FROM settings WHERE key = 'address_colors'")),
            start);
  // The account row and the settings row both changed, yet the account is logged once.
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
}

TEST(EntryColor, DefaultColourIsKeptExplicitlyExceptForOtherAccountsAddresses) {
  EntryDb f;
  auto r = set_entry_color_action(f.ctx, "#FF0000", std::string("bob@example.org"), none, none,
                                  false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["accounts"][0]["after"], json::parse(R"({"addressColors": {
      "bob@shop.example.org": "#5B8DEF", "found@example.org": "#5B8DEF"}, "color": "#FF0000"})"));
  EXPECT_EQ(f.colors(), R"({"1":{"help@example.com":"#00FF00"},)"
                        R"("2":{"bob@shop.example.org":"#5B8DEF","found@example.org":"#5B8DEF"}})");
}

TEST(EntryColor, AColourTheEntryAlreadyShowsWritesNothing) {
  struct Case {
    const char* color;
    const char* account;
  };
  // "automatic" on an account without colour; the upper-case form of a stored lower-case one.
  const Case cases[] = {{" AutoMatic ", "2"}, {"#ABCDEF", "cy@example.net"}};
  for (const auto& c : cases) {
    // A new database for each case, with the bytes taken after seeding, so only the action itself
    // could alter them.
    EntryDb f;
    std::string bytes = f.file_bytes();
    auto r = set_entry_color_action(f.ctx, c.color, std::string(c.account), none, none, false);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["accounts"][0]["changed"], false) << c.color;
    EXPECT_EQ((*r)["accounts"][0]["after"], (*r)["accounts"][0]["before"]);
    // saved is true although nothing was written; changed is the field that tells a no-op apart.
    EXPECT_EQ((*r)["saved"], true);
    EXPECT_EQ(f.file_bytes(), bytes) << c.color;
  }
}

TEST(EntryColor, TargetRules) {
  struct Case {
    Opt account, address;
    const char* account_out;
    Strings entries;
  };
  // Expected entries keep the stored spelling for an account's own address and are lower-cased for
  // any other. The third row shows that a send-as address given as the account selects just that
  // address's entry, not the whole account.
  const Case cases[] = {
      // The account's own address in other case means its own entry.
      {std::string("1"), std::string(" ADA@example.com "), "Ada@Example.com", {"Ada@Example.com"}},
      // A send-as address alone colours that address's entry of its account.
      {none, std::string("SALES@example.com"), "Ada@Example.com", {"sales@example.com"}},
      {std::string("sales@example.com"), none, "Ada@Example.com", {"sales@example.com"}},
      // With both, the address need not belong to the account.
      {std::string("1"), std::string("Else@Where.test"), "Ada@Example.com", {"else@where.test"}},
  };
  for (const auto& c : cases) {
    EntryDb f;
    // A dry run is enough here, because "after" already describes the state the change would lead
    // to.
    auto r = set_entry_color_action(f.ctx, "#010203", c.account, c.address, none, true);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ((*r)["accounts"].size(), 1u);
    EXPECT_EQ((*r)["accounts"][0]["account"], c.account_out);
    EXPECT_EQ((*r)["accounts"][0]["entries"], json(c.entries));
    // The expected entry decides where the colour must land: in the account's color for its own
    // entry, otherwise under addressColors with the account still at #112233.
    bool own = c.entries[0] == "Ada@Example.com";
    EXPECT_EQ((*r)["accounts"][0]["after"]["color"], own ? "#010203" : "#112233");
    if (!own) {
      EXPECT_EQ((*r)["accounts"][0]["after"]["addressColors"][c.entries[0]], "#010203");
    }
  }
}

TEST(EntryColor, DomainCollectsEveryEntryAtIt) {
  EntryDb f;
  auto r = set_entry_color_action(f.ctx, "#445566", none, none, std::string(" *@Example.ORG"),
                                  true);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ((*r)["accounts"].size(), 1u);
  EXPECT_EQ((*r)["accounts"][0]["account"], "bob@example.org");
  EXPECT_EQ((*r)["accounts"][0]["entries"], json::parse(R"(["bob@example.org", "found@example.org"])"));
  r = set_entry_color_action(f.ctx, "#445566", none, none, std::string("example.com"), true);
  ASSERT_TRUE(r.ok()) << r.error();
  // The own entry comes first and the rest in alphabetical order: the seed sorts sales before
  // help, but help is listed first.
  EXPECT_EQ((*r)["accounts"][0]["entries"],
            json::parse(R"(["Ada@Example.com", "help@example.com", "sales@example.com"])"));
}

TEST(EntryColor, Refusals) {
  EntryDb f;
  std::string bytes = f.file_bytes();
  const std::string give = "give account (and address for one of its addresses), or domain alone";
  struct Case {
    const char* color;
    Opt account, address, domain;
    std::string error;
  };
  // A malformed domain is quoted back as it was typed, while a well-formed one without a match
  // appears in its cleaned form, as in "@Nowhere.TEST" becoming nowhere.test.
  const Case cases[] = {
      {"red", none, none, std::string("example.com"), "color must look like #5B8DEF, got red"},
      {"#111111", none, none, none, give},
      {"#111111", std::string("1"), none, std::string("example.com"), give},
      {"#111111", none, std::string("a@example.com"), std::string("example.com"), give},
      {"#111111", none, none, std::string(" .example.com"), " .example.com is not a domain"},
      {"#111111", none, none, std::string("@a@example.com"), "@a@example.com is not a domain"},
      {"#111111", none, none, std::string("nodot"), "nodot is not a domain"},
      {"#111111", none, none, std::string("example.com."), "example.com. is not a domain"},
      {"#111111", none, none, std::string("exa mple.com"), "exa mple.com is not a domain"},
      {"#111111", none, none, std::string("**@"), "**@ is not a domain"},
      {"#111111", none, none, std::string("@Nowhere.TEST"), "no account or address at nowhere.test"},
      {"#111111", std::string("1"), std::string("not an address"), none,
       "not an address is not an e-mail address"},
      {"#111111", std::string("zed@example.com"), none, none, "no account matching"},
  };
  for (const auto& c : cases) {
    // These are real runs, not dry ones; otherwise the unchanged file checked after the loop would
    // prove nothing.
    auto r = set_entry_color_action(f.ctx, c.color, c.account, c.address, c.domain, false);
    ASSERT_FALSE(r.ok()) << c.error;
    // Only the start of the message is compared, so a row may give just the beginning of a longer
    // error.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(f.file_bytes(), bytes);
}

// Account 10 is there for the key order: compared as text, "10" would come before "2", but the
// stored object must run 1, 2, 10. The extra SQL also gives account 2 a colour at another domain,
// which has to come through untouched.
TEST(EntryColor, DomainWritesEachAccountAndKeepsIdsInNumericOrder) {
  EntryDb f("INSERT INTO accounts (id, email, imap_host, sort_order) "
            "VALUES (10, 'dee@example.com', 'imap.example.com', 4);"
            "INSERT INTO account_identities (account_id, email) VALUES (10, 'X@example.com');"
            "UPDATE settings SET value = '{\"1\":{\"help@example.com\":\"#00FF00\"},"
            "\"2\":{\"found@example.org\":\"#123456\"}}' WHERE key = 'address_colors';");
  auto r = set_entry_color_action(f.ctx, "#777777", none, none, std::string("example.com"), false);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ((*r)["accounts"].size(), 2u);
  EXPECT_EQ((*r)["accounts"][1]["entries"], json::parse(R"(["dee@example.com", "x@example.com"])"));
  EXPECT_EQ(f.colors(), R"({"1":{"help@example.com":"#777777","sales@example.com":"#777777"},)"
                        R"("2":{"found@example.org":"#123456"},"10":{"x@example.com":"#777777"}})");
  EXPECT_EQ(f.rows("SELECT id, color FROM accounts WHERE color = '#777777' ORDER BY id"),
            (Strings{"1|#777777", "10|#777777"}));
  // One log row for each account written, in the order in which the accounts were handled.
  EXPECT_EQ(f.rows("SELECT email FROM account_changes ORDER BY id"),
            (Strings{"Ada@Example.com", "dee@example.com"}));
}

// The trigger makes the update of account 4 fail after account 1 has been committed. The call
// returns the trigger's own text as its error, yet account 1 keeps its new colour and its log row.
// A caller must not read an error as "nothing changed" when a domain spans several accounts.
TEST(EntryColor, EachAccountIsItsOwnTransaction) {
  EntryDb f("INSERT INTO accounts (id, email, imap_host, sort_order) "
            "VALUES (4, 'dee@example.com', 'imap.example.com', 4);"
            "CREATE TRIGGER refuse BEFORE UPDATE ON accounts WHEN NEW.id = 4 BEGIN "
            "SELECT RAISE(ABORT, 'account 4 is locked'); END;");
  auto r = set_entry_color_action(f.ctx, "#777777", none, none, std::string("example.com"), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "account 4 is locked");
  EXPECT_EQ(f.rows("SELECT id, color FROM accounts WHERE id IN (1, 4) ORDER BY id"),
            (Strings{"1|#777777", "4|NULL"}));
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
}

TEST(EntryShown, HidingAndShowingAnAddress) {
  EntryDb f;
  auto r = set_entry_shown_action(f.ctx, "1", " SALES@example.com ", false, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"account": "Ada@Example.com", "address": "sales@example.com",
    "after": {"hidden": ["sales@example.com"], "perAddress": true, "shown": ["help@example.com"],
              "waitingForMail": []},
    "before": {"hidden": [], "perAddress": true,
               "shown": ["help@example.com", "sales@example.com"], "waitingForMail": []},
    "dryRun": false, "saved": true})"));
  // Hiding adds the address under "hidden" and an empty "waiting" list for account 1. The found
  // list of account 2 and the unrelated "other" key must survive the rewrite.
  EXPECT_EQ(f.one("SELECT value FROM settings WHERE key = 'address_views'"),
            R"({"found":{"2":["found@example.org"]},"hidden":{"1":["sales@example.com"]},)"
            R"("other":true,"waiting":{"1":[]}})");
  EXPECT_EQ(f.rows("SELECT email FROM account_changes"), Strings{"Ada@Example.com"});
  r = set_entry_shown_action(f.ctx, "1", "sales@example.com", true, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["after"]["shown"], json::parse(R"(["help@example.com", "sales@example.com"])"));
  // Hiding and showing again are two real changes, so each adds its own row.
  EXPECT_EQ(f.rows("SELECT email FROM account_changes").size(), 2u);
}

TEST(EntryShown, NoChangeWritesNothingAndOneEntryAccountsGetTheNote) {
  EntryDb f;
  std::string bytes = f.file_bytes();
  auto r = set_entry_shown_action(f.ctx, "1", "help@example.com", true, false);
  ASSERT_TRUE(r.ok()) << r.error();
  // Unlike the colour action, this one reports saved as false when there was nothing to change.
  EXPECT_EQ((*r)["saved"], false);
  EXPECT_FALSE(r->contains("note"));
  // Bob's account shows as one entry, so the request changes nothing and the note explains why.
  r = set_entry_shown_action(f.ctx, "bob@example.org", "found@example.org", true, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["saved"], false);
  EXPECT_EQ((*r)["after"]["perAddress"], false);
  EXPECT_EQ((*r)["note"],
            "this account shows as one entry, so its addresses have none of their own; turn on "
            "\"Show each address as its own account\" in its settings in the app");
  EXPECT_EQ(f.file_bytes(), bytes);
}

TEST(EntryShown, Refusals) {
  EntryDb f;
  struct Case {
    const char* account;
    const char* address;
    std::string error;
  };
  const Case cases[] = {
      {"1", "ADA@example.com", "ada@example.com is the account itself, and its own entry always shows"},
      {"1", "Found@Example.org",
       "found@example.org is not a send-as address of Ada@Example.com and has not been found "
       "receiving mail there"},
      {"1", "nope", "nope is not an e-mail address"},
      {"9", "a@b.c", "no account with id 9"},
  };
  for (const auto& c : cases) {
    auto r = set_entry_shown_action(f.ctx, c.account, c.address, false, false);
    ASSERT_FALSE(r.ok()) << c.error;
    // The whole message is compared here, not just its beginning.
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace bridge
