/*
 * Checks which mail addresses of an account get a sidebar entry of their own, given its IMAP host,
 * its identities and the JSON stored under the settings key address_views. Tests build a fixture
 * database from SQL and read it back, mainly through view_of, which gives the picture for one
 * account, and sidebar_entries, which maps addresses to account ids across the accounts. Both work
 * from the stored rows, so a test steers the result through SQL, or through an EntryChange when it
 * wants a preview.
 */
#include <gtest/gtest.h>

#include "fixture_db.h"
#include "store/sidebar_entries.h"

namespace bridge {
namespace {

using testing::FixtureDb;
using Strings = std::vector<std::string>;

// The JSON goes between single quotes unescaped, so a text holding an apostrophe would end the SQL
// string early.
std::string views(const std::string& json_text) {
  return "INSERT INTO settings (key, value) VALUES ('address_views', '" + json_text + "');";
}

// Returns a copy, since the loaded list ends with this function. An unknown id is reported with
// ADD_FAILURE because ASSERT macros need a void function; the caller then goes on with a default
// Account.
Account account_by_id(FixtureDb& f, int64_t id) {
  auto accounts = load_accounts(f.db);
  for (auto& a : *accounts)
    if (a.id == id) return a;
  ADD_FAILURE() << "no account " << id;
  return {};
}

// Loads the account afresh on each call, so SQL run between two calls shows up in the second. On
// an error it records a failure and returns an empty view, which lets the test run on.
AddressEntryView view_of(FixtureDb& f, int64_t id, std::optional<EntryChange> change = {}) {
  auto v = entry_view(f.db, account_by_id(f, id), change);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : AddressEntryView{};
}

// Accounts 1 and 3 sit on provider hosts, account 2 does not. The capitals and stray spaces in a
// host and an identity are deliberate: matching has to trim and fold case first.
const char* kAccounts =
    "INSERT INTO accounts (id, email, imap_host, sort_order) VALUES"
    " (1, 'g@gmail.com', 'imap.gmail.com', 0), (2, 'o@corp.org', 'mail.corp.org', 1),"
    " (3, 'm@outlook.com', 'Outlook.Office365.com ', 2);"
    "INSERT INTO account_identities (account_id, email, sort_order) VALUES"
    " (1, ' Sales@G.com', 0), (2, 'team@corp.org', 0), (3, 'm2@outlook.com', 0);";

TEST(SidebarEntries, ProviderHostsShowEachAddressOthersOnlyWhenSplit) {
  FixtureDb f(kAccounts);
  EXPECT_EQ(view_of(f, 1).shown, Strings{"sales@g.com"});
  EXPECT_TRUE(view_of(f, 1).per_address);
  EXPECT_EQ(view_of(f, 3).shown, Strings{"m2@outlook.com"});
  EXPECT_TRUE(view_of(f, 2).shown.empty());
  EXPECT_FALSE(view_of(f, 2).per_address);

  // Stored choices beat the host rule: account 2 is split although its host is no provider,
  // account 1 is grouped although its host is one. Account 3 is in neither list and keeps the
  // default.
  f.exec(views(R"({"split": [2], "grouped": [1]})"));
  auto accounts = *load_accounts(f.db);
  auto s = sidebar_entries(f.db, accounts, parse_address_views(read_address_views(f.db)));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->entries, (std::map<std::string, int64_t>{{"m2@outlook.com", 3}, {"team@corp.org", 2}}));
  EXPECT_TRUE(view_of(f, 2).per_address);
  EXPECT_FALSE(view_of(f, 1).per_address);
  EXPECT_TRUE(view_of(f, 1).shown.empty());
}

TEST(SidebarEntries, OnlyPlainAddressesBecomeEntries) {
  FixtureDb f(std::string(kAccounts) +
              "INSERT INTO account_identities (account_id, email, sort_order) VALUES"
              " (1, 'with space@g.com', 1), (1, 'quo\"te@g.com', 2), (1, 'back\\slash@g.com', 3),"
              " (1, 'ünï@g.com', 4), (1, 'no-at-sign', 5), (1, 'G@gmail.com', 6),"
              " (1, 'sales@g.com', 7), (1, 'ext@g.com', 8);" +
              views(R"({"found": {"1": ["zz@g.com", "aa@g.com", "tab\tx@g.com"]},
                        "external": {"1": ["ext@g.com"]}})"));
  // Send-as first, then found sorted; the own address and repeats are left out.
  EXPECT_EQ(view_of(f, 1).shown, (Strings{"aa@g.com", "sales@g.com", "zz@g.com"}));
  auto accounts = *load_accounts(f.db);
  auto s = sidebar_entries(f.db, accounts, parse_address_views(read_address_views(f.db)));
  EXPECT_EQ(s->entries.size(), 4u);  // the three above and m2@outlook.com
}

TEST(SidebarEntries, HiddenAndWaiting) {
  FixtureDb f(std::string(kAccounts) +
              "INSERT INTO account_identities (account_id, email, sort_order) VALUES"
              " (1, 'h@g.com', 1), (1, 'w@g.com', 2);" +
              views(R"({"hidden": {"1": ["w@g.com", "h@g.com", "W@g.com"]},
                        "waiting": {"1": ["w@g.com", "sales@g.com", "w@g.com"]}})"));
  AddressEntryView v = view_of(f, 1);
  EXPECT_EQ(v.shown, Strings{"sales@g.com"});
  EXPECT_EQ(v.hidden, (Strings{"h@g.com", "w@g.com"}));
  EXPECT_EQ(v.waiting_for_mail, Strings{"w@g.com"});
  EXPECT_EQ(address_view_json(v), json::parse(R"({"hidden": ["h@g.com", "w@g.com"],
      "perAddress": true, "shown": ["sales@g.com"], "waitingForMail": ["w@g.com"]})"));
  EXPECT_EQ(dump_compact(address_view_json(AddressEntryView{})),
            R"({"hidden":[],"perAddress":false,"shown":[],"waitingForMail":[]})");
}

TEST(SidebarEntries, LaterAccountWinsASharedFoundAddressAndFolding) {
  FixtureDb f(std::string(kAccounts) +
              "INSERT INTO accounts (id, email, imap_host, sort_order) VALUES"
              " (4, 'c@else.org', 'mail.else.org', 3);"
              "INSERT INTO account_identities (account_id, email, sort_order) VALUES"
              " (1, 'c@else.org', 1), (3, 'o@corp.org', 1);" +
              views(R"({"found": {"1": ["list@x.org"], "3": ["list@x.org"]},
                        "arrives": {"1": ["c@else.org"]}})"));
  auto accounts = *load_accounts(f.db);
  auto s = sidebar_entries(f.db, accounts, parse_address_views(read_address_views(f.db)));
  ASSERT_TRUE(s.ok());
  // Accounts 1 and 3 both found this address; account 3 is later in the order and takes it, so the
  // view of account 1 below lacks it.
  EXPECT_EQ(s->entries.at("list@x.org"), 3);
  EXPECT_EQ(s->entries.at("c@else.org"), 1);  // seen arriving, so not foreign
  EXPECT_EQ(s->entries.count("o@corp.org"), 0u);  // another account's own address, never seen
  // Account 4 is folded because its own address is now an entry under account 1.
  EXPECT_EQ(s->folded, (std::set<int64_t>{4}));
  EXPECT_EQ(view_of(f, 1).shown, (Strings{"c@else.org", "sales@g.com"}));
}

TEST(EntryView, PreviewOfAChange) {
  FixtureDb f(std::string(kAccounts) +
              "INSERT INTO account_identities (account_id, email, sort_order) VALUES"
              " (1, 'h@g.com', 1), (1, 'w@g.com', 2);" +
              views(R"({"hidden": {"1": ["h@g.com", "w@g.com"]}, "waiting": {"1": ["w@g.com"]}})"));
  AddressEntryView before = view_of(f, 1);
  // The flag false hides an address and true shows it; the address is trimmed and folded like
  // stored ones.
  AddressEntryView hide = view_of(f, 1, EntryChange{" SALES@g.com", false});
  EXPECT_TRUE(hide.shown.empty());
  EXPECT_EQ(hide.hidden, (Strings{"h@g.com", "sales@g.com", "w@g.com"}));
  EXPECT_TRUE(address_view_differs(before, hide));
  // Nothing was written.
  EXPECT_EQ(view_of(f, 1).shown, Strings{"sales@g.com"});

  AddressEntryView again = view_of(f, 1, EntryChange{"h@g.com", false});
  EXPECT_FALSE(address_view_differs(before, again));
  AddressEntryView unwait = view_of(f, 1, EntryChange{"w@g.com", false});
  EXPECT_TRUE(unwait.waiting_for_mail.empty());
  EXPECT_TRUE(address_view_differs(before, unwait));
  AddressEntryView show = view_of(f, 1, EntryChange{"h@g.com", true});
  EXPECT_EQ(show.shown, (Strings{"h@g.com", "sales@g.com"}));
}

TEST(EntryView, PerAddressNeedsNoEntries) {
  FixtureDb f("INSERT INTO accounts (id, email, imap_host) VALUES (1, 'g@gmail.com', 'imap.gmail.com');");
  // An empty shown list does not mean grouped; per_address has to be read by itself.
  AddressEntryView v = view_of(f, 1);
  EXPECT_TRUE(v.per_address);
  EXPECT_TRUE(v.shown.empty());
}

TEST(AccountAddresses, SendAsThenNewFoundAddresses) {
  FixtureDb f(std::string(kAccounts) +
              "INSERT INTO account_identities (account_id, email, sort_order) VALUES (1, 'sales@g.com', 1);" +
              views(R"({"found": {"1": ["f@x.org", "sales@g.com", "F@x.org"]}})"));
  EXPECT_EQ(*account_addresses(f.db, 1), (Strings{"sales@g.com", "sales@g.com", "f@x.org"}));
  FixtureDb empty("INSERT INTO accounts (id, email) VALUES (1, 'a@x.org');");
  EXPECT_TRUE(account_addresses(empty.db, 1)->empty());
}

}  // namespace
}  // namespace bridge
