/*
 * Runs account selectors against small in-memory fixtures and checks which account, and which
 * send-as address, they lead to, or the exact error text. The FixtureDb is filled from SQL, then
 * handed as f.db to the lookup under test. find_account is the plain lookup; resolve_own_account,
 * resolve_account and resolve_account_or_address are held against it, and differ in how they treat
 * send-as addresses, folded accounts and addresses recorded under "found". Error strings are
 * compared whole, so a change of wording, quoting or listing order in the lookups shows up here.
 */
#include <gtest/gtest.h>

#include "fixture_db.h"
#include "store/selectors.h"

namespace bridge {
namespace {

using testing::FixtureDb;

const char* kAccounts =
    "INSERT INTO accounts (id, email, sort_order) VALUES"
    " (1, 'alice@example.com', 0), (2, 'bob@example.com', 1), (3, 'bob@example.org', 2),"
    " (4, ' spaced@example.com', 3), (12, 'carol@example.net', 4), (40, '41@example.com', 5);"
    "INSERT INTO account_identities (account_id, email, sort_order) VALUES"
    " (1, 'sales@example.com', 0), (1, 'Support@Example.com', 1),"
    " (2, 'alice@example.net', 0), (2, 'shared@example.com', 1), (3, 'shared@example.com', 0),"
    " (12, 'help@x.org', 0), (12, 'help@y.org', 1);";

// One row of the table: a selector and either the account it must reach or the error it must give.
// A row with an id and a null identity also demands that the result carries no send-as identity.
struct Expect {
  const char* selector;
  int64_t id;              // 0: an error is expected
  const char* identity;    // the send-as address found, or nullptr
  const char* error;       // the exact error text, when id is 0
};

TEST(FindAccount, EveryRuleAndMessage) {
  FixtureDb f(kAccounts);
  const Expect cases[] = {
      {"   ", 0, nullptr, "no account given (use --account <email|id>)"},
      {" 12 ", 12, nullptr, nullptr},
      {"+12", 12, nullptr, nullptr},
      {"007", 0, nullptr, "no account with id 7"},
      {"41", 0, nullptr, "no account with id 41"},  // never tried as a local part
      {"ALICE@Example.COM", 1, nullptr, nullptr},
      {"alice", 1, nullptr, nullptr},  // account local part beats a send-as local part
      {"bob", 0, nullptr, "\"bob\" is ambiguous \u2014 matches bob@example.com, bob@example.org"},
      {"support@example.com", 1, "Support@Example.com", nullptr},
      {"sales", 1, "sales@example.com", nullptr},
      {"shared@example.com", 0, nullptr,
       "\"shared@example.com\" is ambiguous \u2014 matches shared@example.com (send-as of "
       "bob@example.com), shared@example.com (send-as of bob@example.org)"},
      {"help", 0, nullptr,
       "\"help\" is ambiguous \u2014 matches help@x.org (send-as of carol@example.net), "
       "help@y.org (send-as of carol@example.net)"},
      {" spaced@example.com ", 0, nullptr,
       "no account matching \"spaced@example.com\". Known: alice@example.com, bob@example.com, "
       "bob@example.org,  spaced@example.com, carol@example.net, 41@example.com, "
       "sales@example.com, Support@Example.com, alice@example.net, shared@example.com, "
       "shared@example.com, help@x.org, help@y.org"},
  };
  for (const auto& c : cases) {
    auto r = find_account(f.db, c.selector);
    // A failed result has no value to look at, so error rows end here and go on to the next
    // selector.
    if (c.id == 0) {
      ASSERT_FALSE(r.ok()) << c.selector;
      EXPECT_EQ(r.error(), c.error) << c.selector;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.selector << ": " << r.error();
    EXPECT_EQ(r->account.id, c.id) << c.selector;
    std::optional<std::string> identity;
    if (r->identity) identity = r->identity->email;
    EXPECT_EQ(identity, c.identity ? std::optional<std::string>(c.identity) : std::nullopt)
        << c.selector;
  }
}

// The selector is escaped inside the quotes of the message, so no"pe is shown as no\"pe. With no
// accounts the message still ends in "Known: " and an empty list.
TEST(FindAccount, UnmatchedListsAccountsThenSendAsAndQuotes) {
  FixtureDb f(
      "INSERT INTO accounts (id, email) VALUES (1, 'a@x.org'), (2, 'b@x.org');"
      "INSERT INTO account_identities (account_id, email) VALUES (1, 's@x.org');");
  auto r = find_account(f.db, "no\"pe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no account matching \"no\\\"pe\". Known: a@x.org, b@x.org, s@x.org");

  FixtureDb empty;
  auto e = find_account(empty.db, "x");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "no account matching \"x\". Known: ");
}

TEST(FindAccount, UnicodeCaseAndWhiteSpace) {
  // The stored local part ends in ς. Lower-casing ΌΣΟΣ letter by letter, without looking at the
  // position in the word, would end it in σ and the address would not match.
  FixtureDb f("INSERT INTO accounts (id, email) VALUES (1, 'όσος@example.gr');");
  // Full lower-casing with the final sigma; U+3000 and U+00A0 are trimmed.
  auto r = find_account(f.db, "\u3000ΌΣΟΣ@EXAMPLE.GR\u00a0");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->account.id, 1);
}

// A send-as address is recognised but refused, and the error names the account that owns it. The
// address, the id and the local part of the account itself are all accepted.
TEST(ResolveOwnAccount, RefusesSendAsAddresses) {
  FixtureDb f(kAccounts);
  auto r = resolve_own_account(f.db, "SALES@example.com");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "sales@example.com is a send-as address of alice@example.com. Give the account itself.");
  for (const char* selector : {"alice@example.com", "1", "alice"}) {
    auto ok = resolve_own_account(f.db, selector);
    ASSERT_TRUE(ok.ok()) << selector << ": " << ok.error();
    EXPECT_EQ(ok->id, 1);
  }
}

TEST(ResolveAccountOrAddress, FallsBackToFoundAddresses) {
  FixtureDb f(std::string(kAccounts) +
              "INSERT INTO settings (key, value) VALUES ('address_views', "
              "'{\"found\":{\"2\":[\"List@Lists.org \",\"both@x.org\"],\"3\":[\"both@x.org\"]}}');");
  auto sent_to = resolve_account_or_address(f.db, " list@LISTS.org");
  ASSERT_TRUE(sent_to.ok()) << sent_to.error();
  EXPECT_EQ(sent_to->account.id, 2);
  // The address comes back trimmed and lower-cased, although both the selector and the stored
  // entry have capitals and a stray space.
  EXPECT_EQ(sent_to->address, std::optional<std::string>("list@lists.org"));

  auto send_as = resolve_account_or_address(f.db, "Support@example.com");
  ASSERT_TRUE(send_as.ok());
  EXPECT_EQ(send_as->account.id, 1);
  // Unlike find_account, which returns the identity as stored, the address here is lower-cased. A
  // selector that names the account itself, such as "12" below, leaves it empty.
  EXPECT_EQ(send_as->address, std::optional<std::string>("support@example.com"));

  auto own = resolve_account_or_address(f.db, "12");
  ASSERT_TRUE(own.ok());
  EXPECT_FALSE(own->address);

  auto both = resolve_account_or_address(f.db, "both@x.org");
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(),
            "\"both@x.org\" is ambiguous: it receives mail in bob@example.com, bob@example.org");

  // Without an at sign the selector's own error comes back unchanged.
  auto bare = resolve_account_or_address(f.db, "bob");
  ASSERT_FALSE(bare.ok());
  // Comparing with find_account's own error, not a copied text, keeps the two functions in step.
  // The unknown address below has an at sign but stands in no found list, so it ends the same way.
  EXPECT_EQ(bare.error(), find_account(f.db, "bob").error());
  auto unknown = resolve_account_or_address(f.db, "nobody@x.org");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), find_account(f.db, "nobody@x.org").error());
}

// C (id 1) has no entries of its own; A (id 2, on Google's IMAP host) carries C's address as
// a send-as identity that has been seen arriving, so the sidebar shows C inside A.
const char* kFolded =
    "INSERT INTO accounts (id, email, imap_host, sort_order) VALUES"
    " (1, 'c@fold.org', 'mail.fold.org', 0), (2, 'a@gmail.com', ' IMAP.gmail.com', 1);"
    "INSERT INTO account_identities (account_id, email) VALUES (2, ' C@Fold.org');";

TEST(ResolveAccount, FoldedAccountIsReachedThroughTheAccountShowingIt) {
  FixtureDb f(std::string(kFolded) +
              "INSERT INTO settings (key, value) VALUES ('address_views', "
              "'{\"found\":{\"2\":[\"c@fold.org\"]}}');");
  auto folded = resolve_account(f.db, "C@fold.org");
  ASSERT_TRUE(folded.ok()) << folded.error();
  EXPECT_EQ(folded->account.id, 2);
  ASSERT_TRUE(folded->identity);
  EXPECT_EQ(folded->identity->email, " C@Fold.org");
  EXPECT_EQ(resolve_account_only(f.db, "c@fold.org")->id, 2);

  // The fold applies to resolve_account and resolve_account_only when given the address.
  // find_account, resolve_own_account and a selector by id still reach account 1 itself, so a
  // folded account stays reachable.
  EXPECT_EQ(find_account(f.db, "c@fold.org")->account.id, 1);
  EXPECT_FALSE(find_account(f.db, "c@fold.org")->identity);
  EXPECT_EQ(resolve_own_account(f.db, "c@fold.org")->id, 1);
  auto by_id = resolve_account(f.db, "1");
  EXPECT_EQ(by_id->account.id, 1);
  EXPECT_FALSE(by_id->identity);
}

TEST(ResolveAccount, NotFoldedUntilTheAddressIsSeenArriving) {
  // Same accounts as above but no address_views row, so the send-as identity by itself does not
  // redirect C's address to A.
  FixtureDb f(kFolded);
  auto r = resolve_account(f.db, "c@fold.org");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->account.id, 1);
  EXPECT_FALSE(r->identity);
}

TEST(FindIdentityByEmail, FirstTrimmedLowerCasedMatch) {
  std::vector<Identity> list = {{"other@x.org", {}, {}}, {" Sales@X.org ", std::string("1"), {}},
                                {"sales@x.org", std::string("2"), {}}};
  auto found = find_identity_by_email(list, "sales@x.org");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display_name, std::optional<std::string>("1"));
  EXPECT_FALSE(find_identity_by_email(list, "Sales@X.org"));  // the key is already lower-cased
}

}  // namespace
}  // namespace bridge
