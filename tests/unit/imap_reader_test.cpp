/*
 * Runs byte strings through the response reader and checks how they are cut into responses, parsed
 * into values and held to limits. Whole streams go through read_all, which pulls from an in-memory
 * source until the reader fails; single responses go straight to parse_response. The
 * read_..._response functions then turn the generic values into typed ones. Two kinds of failure
 * are kept apart throughout: an Unreadable response leaves the stream usable, while an error from
 * next() ends it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "bounded_run.h"
#include "imap/response_data.h"
#include "imap/response_reader.h"

namespace bridge {
namespace {

// A byte source over a string, handing out at most `chunk` bytes per read.
ByteSource string_source(const std::string& bytes, size_t& pos, size_t chunk = 1 << 20) {
  // The lambda holds bytes and pos by reference, so both must outlive it. At the end of the string
  // it returns 0, which the reader reports as a lost connection.
  return [&bytes, &pos, chunk](char* buf, size_t size) -> ImapResult<size_t> {
    size_t n = std::min({size, chunk, bytes.size() - pos});
    std::copy_n(bytes.data() + pos, n, buf);
    pos += n;
    return n;
  };
}

// Collects responses until next() fails and hands that error out. Even well-formed input ends this
// way, with ConnectionLost once the string runs out. Unreadable responses are collected like the
// others and do not end the loop.
std::vector<ImapResponse> read_all(const std::string& bytes, ImapError* last_error = nullptr,
                                   ReaderLimits limits = {}, size_t chunk = 1 << 20) {
  ResponseReader reader(limits);
  size_t pos = 0;
  auto source = string_source(bytes, pos, chunk);
  std::vector<ImapResponse> out;
  for (;;) {
    auto r = reader.next(source);
    if (!r) {
      if (last_error) *last_error = r.error();
      return out;
    }
    out.push_back(std::move(*r));
  }
}

TEST(ImapReader, FramesLinesAndLiteralsInAnyChunking) {
  const std::string wire =
      "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n"
      "* 2 FETCH (UID 9 BODY[HEADER.FIELDS (TO CC)] {13}\r\nTo: a@b.c\r\n\r\n FLAGS (\\Seen))\r\n"
      "+ go ahead\r\n"
      "A1 NO [TRYCREATE] no such mailbox\r\n";
  // A chunk of 1 splits every line end, literal count and literal body across reads, while 1 << 20
  // delivers the whole wire at once.
  for (size_t chunk : {1, 3, 7, 64, 1 << 20}) {
    ImapError err{};
    auto rs = read_all(wire, &err, {}, chunk);
    ASSERT_EQ(rs.size(), 4u) << chunk;
    EXPECT_EQ(err.kind, ImapError::Kind::ConnectionLost);
    EXPECT_EQ(rs[0].status, ImapStatus::Ok);
    EXPECT_EQ(rs[0].code, "CAPABILITY IMAP4rev1 STARTTLS");
    EXPECT_EQ(rs[0].text, "ready");
    auto fetched = read_fetch_response(rs[1]);
    // The outer check is for a read without an error, the inner one for a response that is a FETCH
    // at all.
    ASSERT_TRUE(fetched && *fetched);
    EXPECT_EQ((*fetched)->seq, 2u);
    EXPECT_EQ((*fetched)->uid, 9u);
    EXPECT_EQ(*(*fetched)->flags, std::vector<std::string>{"\\Seen"});
    // section() finds the server's BODY[...] under the BODY.PEEK[...] name that a request would
    // use.
    const std::string* header = (*fetched)->section("BODY.PEEK[HEADER.FIELDS (TO CC)]");
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, "To: a@b.c\r\n\r\n");
    EXPECT_EQ(rs[2].kind, ImapResponse::Kind::Continuation);
    EXPECT_EQ(rs[2].text, "go ahead");
    EXPECT_EQ(rs[3].kind, ImapResponse::Kind::Tagged);
    EXPECT_EQ(rs[3].tag, "A1");
    EXPECT_EQ(status_detail(rs[3]), "[TRYCREATE] no such mailbox");
  }
}

// The response's data is 1, FETCH and a list, so data[2] is the list. Names and values alternate
// in it, which puts the ENVELOPE value at index 9, and the quoted string is the second item inside
// that.
TEST(ImapReader, ParsesValues) {
  auto r = parse_response(
      "* 1 FETCH (UID 4 FLAGS (\\Seen $Junk \\*) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
      "RFC822.SIZE 4286 ENVELOPE (NIL \"a \\\"q\\\" \\\\ b\" ((NIL NIL \"x\" \"y\"))) BODY[] NIL "
      "BODY[]<0> \"abc\" X-GM-LABELS (\"\\\\Inbox\"))");
  auto m = read_fetch_response(r);
  ASSERT_TRUE(m && *m) << (m ? "" : m.error());
  EXPECT_EQ((*m)->uid, 4u);
  EXPECT_EQ(*(*m)->flags, (std::vector<std::string>{"\\Seen", "$Junk", "\\*"}));
  EXPECT_EQ((*m)->internal_date, "17-Jul-1996 02:44:25 -0700");
  EXPECT_EQ((*m)->rfc822_size, 4286u);
  EXPECT_EQ((*m)->section("BODY[]"), nullptr);  // NIL
  // The lookup ignores case, and <0> is part of the name, so this value stays apart from the NIL
  // of BODY[].
  ASSERT_TRUE((*m)->section("body[]<0>"));
  EXPECT_EQ(*(*m)->section("body[]<0>"), "abc");
  // Quoted-string escapes are removed.
  ASSERT_EQ(r.data[2].items[9].items[1].text, "a \"q\" \\ b");
}

TEST(ImapReader, ReadsListSearchExistsAndCapability) {
  auto list = read_list_response(parse_response("* LIST (\\Noselect \\HasChildren) \"/\" \"Work/Old \\\"x\\\"\""));
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->attributes, (std::vector<std::string>{"\\Noselect", "\\HasChildren"}));
  EXPECT_EQ((*list)->delimiter, "/");
  EXPECT_EQ((*list)->name, "Work/Old \"x\"");
  // A NIL delimiter is kept as no value. The name comes as a 5-byte literal, so the quote in it
  // needs no escape.
  auto nil_delim = read_list_response(parse_response("* LIST () NIL {5}\r\nIN\"BX"));
  ASSERT_TRUE(nil_delim && *nil_delim);
  EXPECT_FALSE((*nil_delim)->delimiter);
  EXPECT_EQ((*nil_delim)->name, "IN\"BX");
  // The mailbox name is missing, so the read fails instead of giving an entry with an empty name.
  EXPECT_FALSE(read_list_response(parse_response("* LIST (\\All) \"/\"")));

  auto search = read_search_response(parse_response("* SEARCH 3 17 4294967295"));
  ASSERT_TRUE(search && *search);
  EXPECT_EQ(**search, (std::vector<uint32_t>{3, 17, 4294967295u}));
  // 4294967296 is 2^32, one more than 32 bits hold. It fails the read instead of wrapping to 0.
  EXPECT_FALSE(read_search_response(parse_response("* SEARCH 4294967296")));
  auto empty = read_search_response(parse_response("* SEARCH"));
  ASSERT_TRUE(empty && *empty && (*empty)->empty());

  EXPECT_EQ(read_exists_response(parse_response("* 23 EXISTS")), 23u);
  EXPECT_FALSE(read_exists_response(parse_response("* 23 RECENT")));
  // Capabilities are also read from the bracketed code of a tagged OK.
  auto caps = read_capability_response(parse_response("A1 OK [CAPABILITY IMAP4rev1 MOVE] done"));
  ASSERT_TRUE(caps);
  EXPECT_TRUE(has_capability(*caps, "move"));
  EXPECT_FALSE(has_capability(*caps, "UIDPLUS"));
}

TEST(ImapReader, CanonicalMailboxAttributes) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\Noselect", "\\NoSelect"}, {"\\NOINFERIORS", "\\NoInferiors"}, {"\\sent", "\\Sent"},
      {"\\Trash", "\\Trash"},       {"\\junk", "\\Junk"},              {"\\HasChildren", "\\HasChildren"},
      {"\\hasnochildren", "\\hasnochildren"}, {"Sent", "Sent"},         {"\\All", "\\All"},
      {"\\unmarked", "\\Unmarked"}, {"\\Marked", "\\Marked"},          {"\\archive", "\\Archive"},
      {"\\drafts", "\\Drafts"},     {"\\FLAGGED", "\\Flagged"}};
  // Known attributes are matched without regard to case and get one spelling. Others come back
  // unchanged, such as \hasnochildren, or Sent without its backslash.
  for (auto [in, out] : cases) EXPECT_EQ(canonical_mailbox_attribute(in), out) << in;
}

TEST(ImapReader, UnreadableResponsesKeepTheStreamInStep) {
  const std::string wire =
      "* LIST (\\HasNoChildren \"/\" INBOX\r\n"  // unterminated list
      "* 1 FETCH (UID \"x)\r\n"                    // unterminated quote
      "A7 MAYBE so\r\n"                            // unknown status
      "* OK [unterminated code\r\n"
      "A8 OK done\r\n";
  auto rs = read_all(wire);
  ASSERT_EQ(rs.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rs[i].kind, ImapResponse::Kind::Unreadable) << i;
  // The tag survives an unknown status, so the response can still be matched to its command.
  EXPECT_EQ(rs[2].tag, "A7");
  EXPECT_EQ(rs[4].kind, ImapResponse::Kind::Tagged);
}

TEST(ImapReader, LimitsRefuseOversizedInputWithoutAllocatingIt) {
  ReaderLimits limits{.max_line = 100, .max_literal = 1000, .max_response = 1500, .max_depth = 4};
  struct Case {
    std::string wire;
    std::string error;
  } cases[] = {
      {"* OK " + std::string(200, 'x') + "\r\n", "parse: line longer than 100 bytes"},
      {"* OK " + std::string(200, 'x'), "parse: line longer than 100 bytes"},
      {"* 1 FETCH (BODY[] {99999999999999999999}\r\n", "parse: literal larger than 1000 bytes"},
      {"* 1 FETCH (BODY[] {1001}\r\n", "parse: literal larger than 1000 bytes"},
      {"* 1 FETCH (A {900}\r\n" + std::string(900, 'a') + " B {900}\r\n", "parse: response longer than 1500 bytes"},
  };
  // The second case has no line end, so the limit must act while the line is still coming in. The
  // 20-digit count is more than 64 bits hold and must not wrap to a small one. In the last case
  // each 900 is within the literal limit, but the two make 1800 against 1500, and the second is
  // refused on its announced size before its bytes arrive.
  for (const auto& c : cases) {
    ImapError err{};
    auto rs = read_all(c.wire, &err, limits);
    EXPECT_TRUE(rs.empty());
    EXPECT_EQ(err.text(), c.error) << c.wire.substr(0, 40);
  }
  // Eight levels against a limit of 4 spoil just this response. Its line has been read whole, so
  // the stream could go on.
  auto deep = read_all("* X ((((((((x))))))))\r\n", nullptr, limits);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].kind, ImapResponse::Kind::Unreadable);
  EXPECT_EQ(deep[0].text, "lists nested too deeply");
}

// 64 bytes of parsed value per 2 bytes of "1 ": a SEARCH line of 64 MB took
// 2.3 GB. Honest data of the same kind (a million uids) still reads whole.
TEST(ImapReader, ParsedValuesStayWithinASmallMultipleOfTheInput) {
  std::string hostile = "* SEARCH ";
  for (size_t i = 0; i < (31u << 20); ++i) hostile += "1 ";  // within the line limit
  hostile += "\r\nA1 OK done\r\n";
  // The loop above makes about 62 MiB of input. The reader must give up on the values but still
  // consume the line, or the A1 completion behind it would not be found.
  EXPECT_EQ(testing::run_bounded(
                [&] {
                  auto rs = read_all(hostile);
                  return rs.size() == 2 && rs[0].kind == ImapResponse::Kind::Unreadable &&
                         rs[0].text.starts_with("more values than ") && rs[1].tag == "A1";
                },
                768, 20),
            "");

  std::string honest = "* SEARCH";
  for (uint32_t uid = 1; uid <= 1000000; ++uid) honest += fmt::format(" {}", uid);
  auto rs = read_all(honest + "\r\n");
  ASSERT_EQ(rs.size(), 1u);
  auto found = read_search_response(rs[0]);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->size(), 1000000u);
  EXPECT_EQ((*found)->back(), 1000000u);
}

TEST(ImapReader, TruncatedInputIsConnectionLost) {
  // The three cuts fall inside a line, 3 bytes into a literal of 10, and after a complete literal
  // whose response still lacks its closing bracket and line end.
  for (std::string wire : {"* OK no line end", "* 1 FETCH (BODY[] {10}\r\nabc", "* 1 FETCH (BODY[] {3}\r\nabc"}) {
    ImapError err{};
    auto rs = read_all(wire, &err);
    EXPECT_TRUE(rs.empty()) << wire;
    EXPECT_EQ(err.text(), "connection lost") << wire;
  }
}

// Mutated and random input: every outcome is a response, a parse error or the
// end of the stream; never a crash, a hang or an unbounded allocation.
TEST(ImapReader, SurvivesMalformedInput) {
  const std::string corpus[] = {
      "* OK [CAPABILITY IMAP4rev1] hi\r\n",
      "* 12 FETCH (UID 5 FLAGS (\\Seen) BODY[HEADER.FIELDS (TO CC)] {7}\r\nTo: x\r\n)\r\n",
      "* LIST (\\HasNoChildren) \"/\" \"a \\\"b\\\"\"\r\n",
      "* SEARCH 1 2 3\r\nA1 OK done\r\n",
      "+ \r\nA2 BAD [PARSE] nope\r\n",
  };
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  const char alphabet[] = "(){}[]\"\\ *+~\r\n0123456789ABCNIL";
  ReaderLimits limits{.max_line = 512, .max_literal = 4096, .max_response = 8192, .max_depth = 16};
  for (int round = 0; round < 8000; ++round) {
    std::string s = corpus[rng() % std::size(corpus)];
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 4) {
        // The size less 1 leaves out the NUL that ends the alphabet literal.
        case 0: if (!s.empty()) s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 2: if (!s.empty()) s.erase(at, 1 + rng() % 4); break;
        // The number can be as large as 4294967295 and may land inside a literal count such as
        // {7}, which the limits then have to stop.
        case 3: s.insert(at, std::to_string(rng()) ); break;
      }
    }
    if (round % 10 == 0) s.resize(rng() % (s.size() + 1));  // truncated
    ImapError err{};
    auto rs = read_all(s, &err, limits, 1 + rng() % 16);
    // A reader that returned responses without consuming input would break this bound.
    EXPECT_LE(rs.size(), s.size() + 1);
    EXPECT_TRUE(err.kind == ImapError::Kind::ConnectionLost || err.kind == ImapError::Kind::Parse) << err.text();
    // The results are dropped: the typed readers only have to return, whatever the mutated values
    // look like.
    for (const auto& r : rs) {
      (void)read_fetch_response(r);
      (void)read_list_response(r);
      (void)read_search_response(r);
      (void)read_capability_response(r);
    }
  }
}

}  // namespace
}  // namespace bridge
