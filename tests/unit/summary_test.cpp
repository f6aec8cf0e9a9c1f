/*
 * Checks how a fetched message, made of uid, flags, internal date and raw header block, becomes a
 * MessageSummary, and how summaries are then sorted, matched against addresses and written as
 * JSON. Many tests go through summary_from_fetch, while the rules for dates, flags, mailbox text
 * and message ids also have tables of their own. A part that is absent or unreadable ends as
 * nullopt or an empty value and does not spoil the rest of the summary.
 */
#include <gtest/gtest.h>

#include "mailbox/summary.h"

namespace bridge {
namespace {

// The uid 42 and the \Seen flag are fixed here, and the JSON test below relies on that uid.
MessageSummary summary_of(std::string header, std::optional<std::string> internal_date = {}) {
  SummaryFetch f;
  f.uid = 42;
  f.flags = {"\\Seen"};
  f.internal_date = std::move(internal_date);
  f.header = std::move(header);
  return summary_from_fetch(f);
}

// 2025-06-03T15:00:00Z
constexpr int64_t kJune3At15Utc = 1748962800;

TEST(SummaryDate, HeaderZoneWinsOverInternalDate) {
  // 10:00 at -0500 is 15:00 UTC. The internal date lies years away, so taking the wrong source
  // could not go unnoticed.
  auto s = summary_of("Date: Tue, 3 Jun 2025 10:00:00 -0500\r\n\r\n", "01-Jan-2020 00:00:00 +0000");
  EXPECT_EQ(s.date, kJune3At15Utc);
  // The zone's minutes count too: 17:30 less 2 h 30 min is 15:00.
  EXPECT_EQ(summary_of("Date: Tue, 3 Jun 2025 17:30:00 +0230\n").date, kJune3At15Utc);
}

TEST(SummaryDate, FallsBackToInternalDateThenAbsent) {
  EXPECT_EQ(summary_of("Subject: x\n", "03-Jun-2025 17:00:00 +0200").date, kJune3At15Utc);
  // A Date header that cannot be parsed is treated like an absent one, so the internal date steps
  // in.
  EXPECT_EQ(summary_of("Date: next tuesday maybe\n", "03-Jun-2025 15:00:00 +0000").date,
            kJune3At15Utc);
  EXPECT_EQ(summary_of("Subject: x\n").date, std::nullopt);
  EXPECT_EQ(summary_of("Subject: x\n", "not a date").date, std::nullopt);
}

TEST(InternalDate, Formats) {
  // Accepted are a day padded with a space, a single-digit day, surrounding quotes and a month in
  // lower case. The zone is required, text after it is rejected, and 29 February passes only in a
  // leap year. One second before 1970 gives -1, a real result, so failure has to be nullopt and
  // not a special number.
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"03-Jun-2025 15:00:00 +0000", kJune3At15Utc},
      {" 3-Jun-2025 10:00:00 -0500", kJune3At15Utc},
      {"\" 3-Jun-2025 10:00:00 -0500\"", kJune3At15Utc},
      {"3-jun-2025 16:00:00 +0100", kJune3At15Utc},
      {"01-Jan-1970 00:00:00 +0000", 0},
      {"31-Dec-1969 23:59:59 +0000", -1},
      {"29-Feb-2024 00:00:00 +0000", 1709164800},
      {"29-Feb-2025 00:00:00 +0000", std::nullopt},
      {"03-Jun-2025 15:00:00", std::nullopt},
      {"03-Jun-2025 15:00:00 +0000 extra", std::nullopt},
      {"03-Jux-2025 15:00:00 +0000", std::nullopt},
      {"03-Jun-2025 24:00:00 +0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_internal_date(c.text), c.seconds) << c.text;
}

TEST(SummaryFlags, FlagTexts) {
  // Only a leading backslash makes a system flag, matched in any case; a bare Seen is a keyword
  // and becomes Custom. Inside Custom, quotes and backslashes are escaped, so \Junk comes out with
  // two backslashes.
  struct Case {
    const char* flag;
    const char* text;
  } cases[] = {
      {"\\Seen", "Seen"},       {"\\Answered", "Answered"}, {"\\Flagged", "Flagged"},
      {"\\Deleted", "Deleted"}, {"\\Draft", "Draft"},       {"\\Recent", "Recent"},
      {"\\*", "MayCreate"},     {"\\seen", "Seen"},         {"$Forwarded", "Custom(\"$Forwarded\")"},
      {"Seen", "Custom(\"Seen\")"}, {"\\Junk", "Custom(\"\\\\Junk\")"},
      {"a\"b", "Custom(\"a\\\"b\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(flag_text(c.flag), c.text) << c.flag;

  SummaryFetch f;
  f.flags = {"\\Answered", "\\Seen", "$X"};
  EXPECT_EQ(summary_from_fetch(f).flags,
            (std::vector<std::string>{"Answered", "Seen", "Custom(\"$X\")"}));
}

TEST(SummaryFlags, SeenTest) {
  // Accepts the text form as well as the raw flag with one or two backslashes, in any case. The
  // whole word has to match, and a keyword named Seen, wrapped in Custom, does not count as read.
  EXPECT_TRUE(has_seen_flag({"Answered", "Seen"}));
  EXPECT_TRUE(has_seen_flag({"\\Seen"}));
  EXPECT_TRUE(has_seen_flag({"\\\\SEEN"}));
  EXPECT_FALSE(has_seen_flag({flag_text("Seen")}));
  EXPECT_FALSE(has_seen_flag({"Seen2", "Unseen"}));
  EXPECT_FALSE(has_seen_flag({}));
}

TEST(SummaryMailboxText, Forms) {
  // An empty address differs from an absent one: the first still prints the brackets, the second
  // leaves the name alone. A blank name counts as none. Names are not quoted, so the result is for
  // display and cannot be parsed back reliably when a name holds a comma.
  struct Case {
    std::optional<std::string> name, address;
    const char* text;
  } cases[] = {
      {"  Anna Berg  ", " anna@example.org ", "Anna Berg <anna@example.org>"},
      {"Anna", "", "Anna <>"},
      {"Anna", std::nullopt, "Anna"},
      {"   ", "a@b.c", "a@b.c"},
      {std::nullopt, " a@b.c ", "a@b.c"},
      {std::nullopt, std::nullopt, ""},
      {"Eve, \"Q\"", "e@x.y", "Eve, \"Q\" <e@x.y>"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_mailbox_text({c.name, c.address}), c.text);
}

TEST(SummaryMessageId, Normalises) {
  // Whitespace, quotes and angle brackets are peeled off both ends in repeated layers, including
  // the em space and the no-break space in UTF-8. Brackets in the middle stay, as in a<b>c.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<AbC@Example.COM>", "abc@example.com"},
      {"  \"<AbC@x>\"  ", "abc@x"},
      {"< <abc@x> >", "abc@x"},
      {"\xE2\x80\x83<abc@x>\xC2\xA0", "abc@x"},
      {"<>\" \"", ""},
      {"", ""},
      {"a<b>c", "a<b>c"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_message_id(c.in), c.out) << c.in;
  EXPECT_EQ(summary_of("Message-ID:  <Mixed.Case@Host.Example>  \n").message_id,
            "mixed.case@host.example");
  // An absent id is an empty string here, unlike subject and from, which are nullopt.
  EXPECT_EQ(summary_of("Subject: none\n").message_id, "");
}

TEST(SummaryHeaders, DecodedSubjectsNamesAndGroups) {
  auto s = summary_of(
      "From: =?iso-8859-1?q?J=F6rg?= <jorg@example.de>\n"
      "To: =?koi8-r?b?8NLJ18XU?= <ivan@example.ru>, Team: a@x.org, \"B b\" <b@x.org>;, c@x.org\n"
      "Cc: =?shift_jis?b?k/qWe4zq?= <taro@example.jp>\n"
      "Subject: =?utf-8?b?w6l0w6k=?= =?iso-2022-jp?b?GyRCRnxLXDhsGyhC?=\n");
  EXPECT_EQ(s.from, "J\xC3\xB6rg <jorg@example.de>");
  // Group members are flattened into the list in order, and the group name Team is dropped.
  EXPECT_EQ(s.to, (std::vector<std::string>{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <ivan@example.ru>",
                                            "a@x.org", "B b <b@x.org>", "c@x.org"}));
  EXPECT_EQ(s.cc, (std::vector<std::string>{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E <taro@example.jp>"}));
  // The blank between two adjacent encoded words is not part of the text, even when their charsets
  // differ, so the two halves join directly.
  EXPECT_EQ(s.subject, "\xC3\xA9t\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
}

TEST(SummaryHeaders, FromInGroupsAndLastOccurrence) {
  // An empty group yields no mailbox and is skipped; the first real mailbox wins, even inside a
  // later group.
  EXPECT_EQ(summary_of("From: Empty:;, Senders: s@x.org, t@x.org;\n").from, "s@x.org");
  EXPECT_EQ(summary_of("From: Empty:;\n").from, std::nullopt);
  // Header names match in any case, and the last of several equal headers replaces the earlier
  // ones; To lists are not merged.
  EXPECT_EQ(summary_of("Subject: one\nsubject: two\n").subject, "two");
  EXPECT_EQ(summary_of("To: a@x.org\nTO: b@x.org\n").to, (std::vector<std::string>{"b@x.org"}));
  EXPECT_EQ(summary_of("Subject: x\n").to, std::vector<std::string>{});
}

TEST(SummaryHeaders, RawEightBitHeaderComesOutAsUtf8) {
  // A lone 0xE9 byte is not valid UTF-8. It is read as in Latin-1, so it becomes the two bytes of
  // é.
  auto s = summary_of("Subject: Caf\xE9\nFrom: Jos\xE9 <j@x.es>\n");
  EXPECT_EQ(s.subject, "Caf\xC3\xA9");
  EXPECT_EQ(s.from, "Jos\xC3\xA9 <j@x.es>");
}

TEST(SummaryHeaders, UnreadableBlockKeepsUidFlagsAndInternalDate) {
  SummaryFetch f;
  f.flags = {"\\Seen"};
  f.internal_date = "03-Jun-2025 15:00:00 +0000";
  f.header = "\x01\x02 not a header at all\n";
  auto s = summary_from_fetch(f);
  // The uid was never set above, so this is the default carried through.
  EXPECT_EQ(s.uid, 0u);
  EXPECT_EQ(s.flags, std::vector<std::string>{"Seen"});
  EXPECT_EQ(s.date, kJune3At15Utc);
  EXPECT_EQ(s.subject, std::nullopt);
  EXPECT_EQ(s.from, std::nullopt);
  EXPECT_TRUE(s.to.empty());
  EXPECT_EQ(s.message_id, "");
  EXPECT_FALSE(s.has_attachments);
  EXPECT_EQ(s.snippet, std::nullopt);
}

TEST(SummaryOrder, NewestFirstStableUndatedLast) {
  std::vector<MessageSummary> list(6);
  // The list gets uids 1 to 6. Date 9 comes first, the two fives keep their order 1 and 4, and -3
  // still goes ahead of the undated 2 and 5.
  std::optional<int64_t> dates[] = {5, std::nullopt, 9, 5, std::nullopt, -3};
  for (uint32_t i = 0; i < 6; ++i) {
    list[i].uid = i + 1;
    list[i].date = dates[i];
  }
  summary_order(list);
  std::vector<uint32_t> uids;
  for (const auto& s : list) uids.push_back(s.uid);
  EXPECT_EQ(uids, (std::vector<uint32_t>{3, 1, 4, 6, 2, 5}));

  // Above twenty entries the same rule holds.
  std::vector<MessageSummary> many(50);
  // Every seventh entry is undated and the others share five dates, which gives many ties. Uids
  // rise with the input order, so comparing them shows whether the sort was stable.
  for (uint32_t i = 0; i < 50; ++i) {
    many[i].uid = i;
    if (i % 7 != 0) many[i].date = i % 5;
  }
  summary_order(many);
  for (size_t i = 1; i < many.size(); ++i) {
    const auto& a = many[i - 1];
    const auto& b = many[i];
    // A dated entry followed by an undated one needs no check: that is the single switch allowed.
    // After an undated entry no dated one may come.
    if (a.date && b.date) {
      EXPECT_GE(*a.date, *b.date);
      if (*a.date == *b.date) {
        EXPECT_LT(a.uid, b.uid);
      }
    } else if (!a.date) {
      EXPECT_FALSE(b.date.has_value());
      EXPECT_LT(a.uid, b.uid);
    }
  }
}

TEST(SummaryHasAddress, Rules) {
  MessageSummary s;
  s.from = "Anna <Anna@Example.org>";
  s.to = {"Bob Stone <BOB@EXAMPLE.COM>", "  plain@x.org "};
  s.cc = {"odd > text < here@x.org", "Long <bob@example.com.evil>"};
  std::vector<std::string> bob = {"bob@example.com"};
  EXPECT_TRUE(summary_has_address(s, bob, false));
  // With true, a match in the To list no longer counts.
  EXPECT_FALSE(summary_has_address(s, bob, true));
  EXPECT_TRUE(summary_has_address(s, {"anna@example.org"}, true));
  EXPECT_TRUE(summary_has_address(s, {"plain@x.org"}, false));
  EXPECT_TRUE(summary_has_address(s, {"odd > text < here@x.org"}, false));
  EXPECT_FALSE(summary_has_address(s, {"here@x.org"}, false));
  // Addresses have to be equal after folding case; a domain alone is not enough.
  EXPECT_FALSE(summary_has_address(s, {"example.com"}, false));
  MessageSummary no_from;
  // An absent sender matches nothing, not even an empty wanted address.
  EXPECT_FALSE(summary_has_address(no_from, {""}, true));
}

TEST(SummaryJson, ListingShape) {
  auto s = summary_of("From: a@x.org\nTo: b@x.org\nSubject: Hi\nDate: Tue, 3 Jun 2025 15:00:00 +0000\n"
                      "Message-ID: <ID@x>\n");
  // Replaces the Seen flag set by summary_of, which turns unread to true.
  s.flags = {"Answered"};
  json expected = {{"cc", json::array()},   {"date", kJune3At15Utc},  {"from", "a@x.org"},
                   {"hasAttachments", false}, {"messageId", "id@x"}, {"snippet", nullptr},
                   {"subject", "Hi"},        {"to", {"b@x.org"}},    {"uid", 42},
                   {"unread", true}};
  EXPECT_EQ(summary_json(s), expected);

  // A default summary shows the empty forms: null for absent single values, [] for lists, and an
  // empty string for the message id.
  MessageSummary bare;
  json listing = message_listing_json("me@x.org", "INBOX", {bare});
  EXPECT_EQ(listing["count"], 1);
  EXPECT_EQ(listing["messages"][0]["date"], nullptr);
  EXPECT_EQ(listing["messages"][0]["from"], nullptr);
  EXPECT_EQ(listing["messages"][0]["subject"], nullptr);
  // Comparing the text as well pins the sorted key order and the absence of spaces, which
  // comparing json values would not reveal.
  EXPECT_EQ(dump_compact(listing),
            "{\"account\":\"me@x.org\",\"count\":1,\"folder\":\"INBOX\",\"messages\":[{\"cc\":[],"
            "\"date\":null,\"from\":null,\"hasAttachments\":false,\"messageId\":\"\",\"snippet\":"
            "null,\"subject\":null,\"to\":[],\"uid\":0,\"unread\":true}]}");
}

}  // namespace
}  // namespace bridge
