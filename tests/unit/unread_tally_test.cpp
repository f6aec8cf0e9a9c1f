/*
 * Checks the steps from a list of unseen UIDs to unread counts per address, and the text put into
 * searches. The UIDs are cut to the greatest 3000 and written as compact sets, while header text
 * becomes lists of lower-case addresses. Those lists are lined up with the kept UIDs and then
 * tallied by position against the addresses asked for. Each test feeds its step literal values, so
 * none relies on another's result.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "core/text.h"
#include "mailbox/search_text.h"
#include "mailbox/unread_tally.h"

namespace bridge {
namespace {

TEST(UnreadBatches, CompactSets) {
  EXPECT_EQ(compact_uid_set({9, 5, 3, 4}), "3:5,9");
  EXPECT_EQ(compact_uid_set({7, 7, 7}), "7");
  EXPECT_EQ(compact_uid_set({1, 3, 5}), "1,3,5");
  // The upper UID is the greatest 32-bit value, so looking for its successor must not wrap to 0.
  EXPECT_EQ(compact_uid_set({4294967295u, 4294967294u}), "4294967294:4294967295");
  EXPECT_EQ(compact_uid_set({}), "");
}

// Of 1 to 4000 the lowest thousand are dropped, and the rest make six batches of 500. The batches
// run from newest to oldest, but each set inside is written in ascending order.
TEST(UnreadBatches, ThreeThousandGreatestInSixBatches) {
  std::vector<uint32_t> found(4000);
  std::iota(found.begin(), found.end(), 1u);
  auto kept = newest_unseen_uids(found);
  ASSERT_EQ(kept.size(), 3000u);
  EXPECT_EQ(kept.front(), 4000u);
  EXPECT_EQ(kept.back(), 1001u);
  auto batches = unseen_uid_batches(kept);
  EXPECT_EQ(batches, (std::vector<std::string>{"3501:4000", "3001:3500", "2501:3000", "2001:2500",
                                               "1501:2000", "1001:1500"}));
  EXPECT_TRUE(unseen_uid_batches({}).empty());
  EXPECT_EQ(unseen_uid_batches(newest_unseen_uids({3, 9, 4, 5})), std::vector<std::string>{"3:5,9"});
}

// To comes before Cc whatever the order of the headers. Group names and entries without an address
// are left out, while duplicates stay, as the tally counts an address once per message.
TEST(UnreadRecipients, FromHeaderFields) {
  EXPECT_EQ(recipient_list("To: Ann <ANN@X.org>, Team: b@x.org, c@x.org;\r\n"
                           "Cc:  D@x.org , Only A Name\r\n\r\n"),
            (std::vector<std::string>{"ann@x.org", "b@x.org", "c@x.org", "d@x.org"}));
  EXPECT_EQ(recipient_list("Cc: c@x.org\nTo: t@x.org\n"), (std::vector<std::string>{"t@x.org", "c@x.org"}));
  EXPECT_EQ(recipient_list("To: a@x.org, a@x.org\n"), (std::vector<std::string>{"a@x.org", "a@x.org"}));
  EXPECT_TRUE(recipient_list("").empty());
  EXPECT_TRUE(recipient_list("\x01garbage").empty());
}

TEST(UnreadTally, Counts) {
  auto lookup = trim_lowercase_all({"  Ann@X.org ", "b@x.org", "ann@x.org"});
  EXPECT_EQ(lookup, (std::vector<std::string>{"ann@x.org", "b@x.org", "ann@x.org"}));
  std::vector<std::vector<std::string>> lists = {
      {"ann@x.org", "b@x.org"},    // both, nothing to rest
      {"ann@x.org", "ann@x.org"},  // once per message
      {"other@x.org"},             // rest
      {},                          // not returned / unparsable: rest
      {"b@x.org.evil"},            // exact match only
  };
  // Counts stand parallel to `lookup`, so an address asked for twice gets its full count in both
  // places: lists one and two give ann 2 each time.
  auto t = tally_unread_by_address(lists, lookup);
  EXPECT_EQ(t.counts, (std::vector<uint64_t>{2, 1, 2}));
  EXPECT_EQ(t.rest, 3u);
  auto none = tally_unread_by_address({}, lookup);
  EXPECT_EQ(none.counts, (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_EQ(none.rest, 0u);

  // The addresses appear as the caller wrote them, spaces included, and are paired with the counts
  // by position.
  json out = unread_by_address_json("me@x.org", {"  Ann@X.org ", "b@x.org", "ann@x.org"}, "INBOX", t);
  EXPECT_EQ(dump_compact(out),
            "{\"account\":\"me@x.org\",\"addresses\":[{\"address\":\"  Ann@X.org \",\"unread\":2},"
            "{\"address\":\"b@x.org\",\"unread\":1},{\"address\":\"ann@x.org\",\"unread\":2}],"
            "\"folder\":\"INBOX\",\"rest\":3}");
}

TEST(UnreadTally, ListsPerKeptUid) {
  std::vector<std::pair<uint32_t, std::vector<std::string>>> pairs = {
      {5, {"old@x.org"}}, {9, {"n@x.org"}}, {5, {"new@x.org"}}};
  // UID 7 has no pair but keeps an empty list, so positions still match the UIDs. For UID 5, given
  // twice, the later pair wins.
  auto lists = recipient_lists_for_uids({9, 7, 5}, pairs);
  EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"n@x.org"}, {}, {"new@x.org"}}));
}

TEST(SearchText, UidList) {
  // Order and duplicates are kept here, unlike in `compact_uid_set`.
  EXPECT_EQ(uid_list_text({7, 3, 7}), "7,3,7");
  EXPECT_EQ(uid_list_text({}), "");
}

TEST(SearchText, AddressCriteria) {
  struct Case {
    const char* address;
    bool from_mode;
    std::optional<std::string> criteria;
  } cases[] = {
      {"a@x.org", false, "OR TO \"a@x.org\" CC \"a@x.org\""},
      {"  a@x.org\r\n", true, "FROM \"a@x.org\""},
      {"a x@x.org", false, std::nullopt},
      {"a\"@x.org", false, std::nullopt},
      {"a\\@x.org", false, std::nullopt},
      {"a@x.org\r\nA1 LOGOUT", false, std::nullopt},
      {"a@x.org\nx", true, std::nullopt},
      {"j\xC3\xB6rg@x.de", false, std::nullopt},
      {"no-at-sign", false, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(address_search_criteria(c.address, c.from_mode), c.criteria) << c.address;
}

}  // namespace
}  // namespace bridge
