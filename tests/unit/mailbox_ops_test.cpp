// The listing, reading and unread-count operations against scripted server
// answers: what they send, and the error texts of the failures a real server
// rarely shows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "imap_wire.h"
#include "mailbox/list_messages.h"
#include "mailbox/read_message.h"
#include "mailbox/summary_fetch.h"
#include "mailbox/unread_by_address.h"

namespace bridge {
namespace {

using testing::ImapWire;

// Answers the SELECT that opens each operation, under tag A1, so the scripts appended to it go on
// from A2. Its count of 5 messages bounds the sequence range that a newest listing asks for.
const std::string kSelected = "* 5 EXISTS\r\nA1 OK [READ-WRITE] selected\r\n";

std::vector<uint32_t> uids_of(const std::vector<MessageSummary>& summaries) {
  std::vector<uint32_t> out;
  for (const auto& s : summaries) out.push_back(s.uid);
  return out;
}

TEST(ListingOps, WhatEachOperationSends) {
  {
    // With 5 messages and a limit of 20 the range starts at 1, not below it, hence 1:5. These are
    // sequence numbers, not uids: message 1 here carries uid 3.
    ImapWire wire(kSelected + "* 1 FETCH (UID 3 FLAGS ())\r\nA2 OK done\r\n");
    auto r = newest_messages_op(wire.client(), "Work", 20);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(wire.sent(), "A1 SELECT \"Work\"\r\nA2 FETCH 1:5 (UID FLAGS INTERNALDATE RFC822.HEADER)\r\n");
    EXPECT_EQ(uids_of(*r), std::vector<uint32_t>{3});
  }
  {
    // An empty folder has no valid sequence range, so the operation succeeds with an empty list
    // right after the SELECT.
    ImapWire wire("* 0 EXISTS\r\nA1 OK selected\r\n");
    auto r = newest_messages_op(wire.client(), "INBOX", 20);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(wire.sent(), "A1 SELECT \"INBOX\"\r\n");
  }
  {
    // The greatest uids, greatest first, whatever order the server found them in.
    ImapWire wire(kSelected + "* SEARCH 5 9 2 7\r\nA2 OK done\r\nA3 OK done\r\n");
    // Of 5, 9, 2 and 7 the limit of 2 keeps 9 and 7. The A3 answer brings no messages, which still
    // counts as success.
    ASSERT_TRUE(unread_messages_op(wire.client(), "INBOX", 2));
    EXPECT_EQ(wire.sent(),
              "A1 SELECT \"INBOX\"\r\nA2 UID SEARCH UNSEEN\r\n"
              "A3 UID FETCH 9,7 (UID FLAGS INTERNALDATE RFC822.HEADER)\r\n");
  }
  {
    // A search without hits ends before the fetch, since UID FETCH needs at least one uid. The
    // criteria go out exactly as passed in.
    ImapWire wire(kSelected + "* SEARCH\r\nA2 OK done\r\n");
    auto r = search_messages_op(wire.client(), "INBOX", "FROM \"a@b.c\"", 20);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(wire.sent(), "A1 SELECT \"INBOX\"\r\nA2 UID SEARCH FROM \"a@b.c\"\r\n");
  }
}

TEST(ListingOps, SummaryDateFromTheFirstInternalDate) {
  // A limit of 1 among 5 messages leaves only message 5. Its INTERNALDATE comes twice, and the
  // 2020 value must not replace the first one. The literal's {12} counts the bytes of the subject
  // line with its CRLF; a wrong count would misplace the closing parenthesis.
  ImapWire wire(kSelected +
                "* 5 FETCH (UID 8 INTERNALDATE \"03-Jun-2025 15:00:00 +0000\" "
                "INTERNALDATE \"01-Jan-2020 00:00:00 +0000\" RFC822.HEADER {12}\r\nSubject: x\r\n)\r\n"
                "A2 OK done\r\n");
  auto r = newest_messages_op(wire.client(), "INBOX", 1);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].date, 1748962800);  // 2025-06-03T15:00:00Z
}

TEST(ListingOps, ErrorTexts) {
  struct Case {
    std::string server;
    int op;  // 0 newest, 1 unread, 2 search
    // Compared as a prefix of the actual text, so the parse case can stop after "parse: " and
    // leave out the parser's own words.
    std::string error;
  };
  // Each script fails at a different step: select, fetch, a malformed item, search, and the fetch
  // after a successful search. The unread operation names its UNSEEN criterion in the error, while
  // a caller's own criteria stay out of it.
  const Case cases[] = {
      {"A1 NO [NONEXISTENT] Mailbox doesn't exist: X\r\n", 0,
       "imap: select X: no response: [NONEXISTENT] Mailbox doesn't exist: X"},
      {kSelected + "A2 BAD broken\r\n", 0, "imap: fetch: bad response: broken"},
      {kSelected + "* 1 FETCH (UID x)\r\nA2 OK done\r\n", 0, "imap: fetch item: parse: "},
      {kSelected + "A2 NO busy\r\n", 1, "imap: uid_search UNSEEN: no response: busy"},
      {kSelected + "A2 NO busy\r\n", 2, "imap: uid_search: no response: busy"},
      {kSelected + "* SEARCH 4\r\nA2 OK done\r\nA3 NO gone\r\n", 2, "imap: uid_fetch: no response: gone"},
  };
  for (const auto& c : cases) {
    ImapWire wire(c.server);
    auto r = c.op == 0   ? newest_messages_op(wire.client(), "X", 20)
             : c.op == 1 ? unread_messages_op(wire.client(), "X", 20)
                         : search_messages_op(wire.client(), "X", "ALL", 20);
    ASSERT_FALSE(r) << c.server;
    EXPECT_EQ(r.error().text().substr(0, c.error.size()), c.error) << r.error().text();
  }
}

TEST(FetchMessageOp, TakesTheLastWholeMessageOfAnyResponse) {
  {
    // All three responses are for uid 4. RFC822 also means the whole message, so "second" replaces
    // "first", while BODY[1] is a single part and is passed over although it comes last.
    ImapWire wire(kSelected +
                  "* 2 FETCH (UID 4 BODY[] {5}\r\nfirst)\r\n"
                  "* 2 FETCH (UID 4 RFC822 {6}\r\nsecond)\r\n"
                  "* 2 FETCH (UID 4 BODY[1] {4}\r\npart)\r\nA2 OK done\r\n");
    auto r = fetch_message_op(wire.client(), "INBOX", 4);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "second");
    // PEEK keeps the server from setting the \Seen flag, so reading a message does not mark it as
    // read.
    EXPECT_EQ(wire.sent(), "A1 SELECT \"INBOX\"\r\nA2 UID FETCH 4 BODY.PEEK[]\r\n");
  }
  {
    // The server says OK but gives NIL for the body; that is an error, not an empty message.
    ImapWire wire(kSelected + "* 2 FETCH (UID 4 BODY[] NIL)\r\nA2 OK done\r\n");
    EXPECT_EQ(fetch_message_op(wire.client(), "INBOX", 4).error().text(), "imap: no body for UID 4");
  }
  {
    ImapWire wire(kSelected + "A2 NO gone\r\n");
    // Uid 0 is not turned down beforehand: the error text comes from the server's answer to A2.
    EXPECT_EQ(fetch_message_op(wire.client(), "INBOX", 0).error().text(), "imap: uid_fetch: no response: gone");
  }
}

TEST(UnreadRecipientsOp, PairsPerResponseWithAUid) {
  // Uid 5 has no usable answer, as the response with only FLAGS names no uid and so yields no
  // pair. Uid 9 has a To header without a readable address and keeps its pair, with an empty list.
  ImapWire wire(kSelected +
                "* SEARCH 9 3 4 5\r\nA2 OK done\r\n"
                "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (TO CC)] {22}\r\nTo: A@x.org\r\nCc: b@y\r\n)\r\n"
                // A server spelling the section its own way.
                "* 2 FETCH (UID 4 BODY[HEADER.FIELDS (\"To\" \"Cc\")] {13}\r\nTo: c@z.org\r\n)\r\n"
                "* 3 FETCH (FLAGS ())\r\n"
                "* 4 FETCH (UID 9 BODY[HEADER.FIELDS (TO CC)] {11}\r\nTo: (((\r\n\r\n)\r\n"
                "A3 OK done\r\n");
  auto r = unread_recipients_op(wire.client(), "INBOX");
  ASSERT_TRUE(r) << r.error().text();
  // The uids are sorted and runs are joined: 3, 4 and 5 become 3:5, and 9 stands alone.
  EXPECT_EQ(wire.sent(),
            "A1 SELECT \"INBOX\"\r\nA2 UID SEARCH UNSEEN\r\n"
            "A3 UID FETCH 3:5,9 (UID BODY.PEEK[HEADER.FIELDS (TO CC)])\r\n");
  EXPECT_EQ(r->unseen, (std::vector<uint32_t>{9, 5, 4, 3}));
  using Pair = std::pair<uint32_t, std::vector<std::string>>;
  EXPECT_EQ(r->recipients, (std::vector<Pair>{{3, {"a@x.org", "b@y"}}, {4, {"c@z.org"}}, {9, {}}}));
}

TEST(UnreadRecipientsOp, BatchesGoOutTogetherAndFailAsOneByOne) {
  std::string search = "* SEARCH";
  for (int uid = 1; uid <= 600; ++uid) search += fmt::format(" {}", uid);
  // A batch holds up to 500 uids, taken from the greatest down: 600 uids give 101:600 first and
  // the remaining 1:100 second.
  const std::string batches =
      "A3 UID FETCH 101:600 (UID BODY.PEEK[HEADER.FIELDS (TO CC)])\r\n"
      "A4 UID FETCH 1:100 (UID BODY.PEEK[HEADER.FIELDS (TO CC)])\r\n";
  {
    ImapWire wire(kSelected + search + "\r\nA2 OK done\r\n"
                  "* 1 FETCH (UID 600 BODY[HEADER.FIELDS (TO CC)] {13}\r\nTo: a@x.org\r\n)\r\nA3 OK done\r\n"
                  "* 2 FETCH (UID 100 BODY[HEADER.FIELDS (TO CC)] {13}\r\nTo: b@x.org\r\n)\r\nA4 OK done\r\n");
    auto r = unread_recipients_op(wire.client(), "INBOX");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(wire.sent(), "A1 SELECT \"INBOX\"\r\nA2 UID SEARCH UNSEEN\r\n" + batches);
    using Pair = std::pair<uint32_t, std::vector<std::string>>;
    EXPECT_EQ(r->recipients, (std::vector<Pair>{{600, {"a@x.org"}}, {100, {"b@x.org"}}}));
  }
  // The first error in batch order is reported. In the second case the malformed item belongs to
  // A3, so it wins over the NO to A4, just as if the batches had run one after the other.
  for (auto [answers, error] : {std::pair{"A3 OK done\r\nA4 NO busy\r\n", "imap: uid_fetch: no response: busy"},
                                {"* 1 FETCH (UID x)\r\nA3 OK done\r\nA4 NO busy\r\n", "imap: fetch item: parse: "}}) {
    ImapWire wire(kSelected + search + "\r\nA2 OK done\r\n" + answers);
    auto r = unread_recipients_op(wire.client(), "INBOX");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().substr(0, std::string(error).size()), error);
  }
}

TEST(UnreadRecipientsOp, NoUnseenMessageFetchesNothing) {
  // With nothing unseen there are no batches, and the SEARCH is the last command sent.
  ImapWire wire(kSelected + "* SEARCH\r\nA2 OK done\r\n");
  auto r = unread_recipients_op(wire.client(), "INBOX");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->unseen.empty());
  EXPECT_EQ(wire.sent(), "A1 SELECT \"INBOX\"\r\nA2 UID SEARCH UNSEEN\r\n");
}

TEST(SequenceSet, TellsTheNumbersOfASet) {
  // Covers duplicates, a reversed range (5:3 means 3:5), overlapping ranges and the star, which
  // reaches up to the greatest 32-bit number.
  const std::pair<std::string, std::vector<uint32_t>> cases[] = {
      {"7,3,7", {3, 7}}, {"3:5,9", {3, 4, 5, 9}}, {"5:3", {3, 4, 5}}, {"1:2,2:4,10", {1, 2, 3, 4, 10}},
      {"8:*", {8, 9, 10, 11, 4000000000u, 4294967295u}}, {"4294967295", {4294967295u}},
  };
  for (const auto& [text, members] : cases) {
    SequenceSet set(text);
    // Only these probes are compared, so the list for 8:* names just the probes inside the range.
    // Zero is in none of the sets.
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 4000000000u, 4294967295u}) {
      bool member = std::find(members.begin(), members.end(), n) != members.end();
      EXPECT_EQ(set.contains(n), member) << text << " " << n;
    }
  }
}

}  // namespace
}  // namespace bridge
