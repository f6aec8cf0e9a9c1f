/*
 * Checks how messages are moved between IMAP folders: cleaning the uid list, choosing a trash
 * folder, picking commands by server capability and shaping the results. The operation tests hand
 * ImapWire a complete server script up front, run the operation on its client, then compare the
 * outcome and, where it matters, the exact bytes sent. Command tags count up from A1 on each
 * connection, so a script's tagged replies must match the order in which the operation issues its
 * commands.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "mailbox/mark_read.h"
#include "mailbox/move_messages.h"
#include "imap_wire.h"

namespace bridge {
namespace {

using testing::ImapWire;
using Uids = std::vector<uint32_t>;

// Zeros and repeats go first and the limit applies to what is left: {0, 7, 7, 3} gives {7, 3}, and
// {0, 0} gives the same error as an empty list.
TEST(ValidateUids, DropsZerosAndRepeatsAndLimitsTheCount) {
  EXPECT_EQ(*validate_uids({0, 7, 7, 3}), (Uids{7, 3}));
  EXPECT_EQ(validate_uids({0, 0}).error(), "uids is required");
  EXPECT_EQ(validate_uids({}).error(), "uids is required");
  Uids many;
  for (uint32_t u = 1; u <= 500; ++u) many.push_back(u);
  many.push_back(500);  // a repeat does not count
  many.push_back(0);
  // 502 entries went in; without the repeated 500 and the zero, exactly 500 remain, which is still
  // allowed.
  EXPECT_EQ(validate_uids(many)->size(), 500u);
  many.push_back(501);
  EXPECT_EQ(validate_uids(many).error(), "501 uids exceeds the limit of 500 per call; split the list");
}

// A scan of the kept uids for each new one took 26 s for 600000 uids; a
// sorted copy takes milliseconds. The bound only catches the quadratic cost.
TEST(ValidateUids, ManyUidsKeepTheirOrderAndAreCountedAtOnce) {
  Uids many;
  // 1000003 is prime and larger than every u, so the remainders are 600000 distinct non-zero
  // values in scattered order. The product is taken in 64 bits because 600000 * 7919 is
  // 4751400000, more than 32 bits hold.
  for (uint32_t u = 600000; u >= 1; --u) many.push_back(static_cast<uint32_t>(uint64_t{u} * 7919 % 1000003));
  many.insert(many.begin() + 1, many[0]);
  many.push_back(0);
  auto start = std::chrono::steady_clock::now();
  auto refused = validate_uids(many);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(refused.error(), "600000 uids exceeds the limit of 500 per call; split the list");
  EXPECT_LT(seconds, 3.0);

  // The first occurrence fixes the place, so a sorted result would fail here; 4000000000 is above
  // the signed 32-bit range.
  Uids order = {9, 4, 0, 9, 2, 4, 4000000000u, 2, 9};
  EXPECT_EQ(*validate_uids(order), (Uids{9, 4, 2, 4000000000u}));
}

TEST(MoveResults, MovedMessageAndFailureObjects) {
  MessageSummary s;
  s.uid = 9;
  // Unset fields appear as null rather than being left out, while the empty subject below stays an
  // empty string.
  EXPECT_EQ(dump_compact(moved_message_json(s)), R"({"date":null,"from":null,"subject":null,"uid":9})");
  s.date = -5;
  s.from = "Ann <ann@example.com>";
  s.subject = "";
  EXPECT_EQ(dump_compact(moved_message_json(s)),
            R"({"date":-5,"from":"Ann <ann@example.com>","subject":"","uid":9})");
  EXPECT_EQ(dump_compact(uid_failures_json({{4, not_found_reason("Work/Old")}})),
            R"([{"reason":"not found in Work/Old","uid":4}])");
}

TEST(Folders, HasAttribute) {
  // One, two or no leading backslashes must all match, in any letter case, but the whole name has
  // to: Tras does not find trash.
  const std::vector<std::string> attrs = {"\\HasNoChildren", "\\\\trash", "NoSelect"};
  EXPECT_TRUE(has_attribute(attrs, "Trash"));
  EXPECT_TRUE(has_attribute(attrs, "noselect"));
  EXPECT_TRUE(has_attribute(attrs, "HASNOCHILDREN"));
  EXPECT_FALSE(has_attribute(attrs, "Tras"));
  EXPECT_FALSE(has_attribute({}, "Trash"));
}

Folder folder(std::string path, std::vector<std::string> flags = {}) {
  return Folder{path, path, std::move(flags), "/"};
}

// Rows pit one rule against the next: Papierkorb wins by attribute over a folder named Trash, Kept
// wins by record over Bin. Names compare by the whole last path component, with blanks trimmed and
// case ignored, so Trash/Old and Trashcan do not qualify. A NoSelect folder is passed over at each
// stage, since it cannot be opened.
TEST(TrashChoice, AttributeThenRecordThenLeafNameAndNeverNoSelect) {
  const std::optional<std::string> none;
  struct Case {
    std::vector<Folder> folders;
    std::optional<std::string> recorded;
    std::optional<std::string> chosen;
  } cases[] = {
      {{folder("Trash"), folder("Papierkorb", {"\\Trash"})}, none, "Papierkorb"},
      {{folder("Bin"), folder("Kept")}, "Kept", "Kept"},
      {{folder("Bin"), folder("Kept")}, "kept", "Bin"},  // the record matches byte for byte only
      {{folder("INBOX"), folder("Mail/ DELETED ITEMS ")}, none, "Mail/ DELETED ITEMS "},
      {{folder("Deleted Messages"), folder("Lixo")}, none, "Deleted Messages"},
      {{folder("Trash", {"\\NoSelect"}), folder("Trash/Old")}, none, std::nullopt},
      {{folder("Old", {"\\Trash", "\\Noselect"}), folder("Trash")}, none, "Trash"},
      {{folder("Gone", {"\\NoSelect"}), folder("Trash")}, "Gone", "Trash"},
      {{folder("INBOX"), folder("Trashcan")}, none, std::nullopt},
      {{}, "Trash", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_trash_folder(c.folders, c.recorded), c.chosen)
        << c.folders.size() << " " << c.recorded.value_or("-");
  }
}

struct MoveCase {
  const char* name;
  std::string server;
  Uids uids;
  std::string sent;
  std::string method;
  Uids moved, missing, remaining;
};

// Tagged A2, so it fits only where one command, here CAPABILITY, came before the SELECT.
const char* kSelect = "* 4 EXISTS\r\nA2 OK [READ-WRITE] selected\r\n";

// MOVE is preferred, then COPY with UID EXPUNGE, then COPY alone. Without UIDPLUS no EXPUNGE is
// sent; the plain command would remove every message flagged \Deleted, not just these. The closing
// search decides the outcome: in the uidplus row it still finds 3, so 7 is moved and 3 remains.
// Uids keep the caller's order: {7, 9, 3} with 3 and 7 present is sent as 7,3.
TEST(MoveMessagesOp, ChoosesTheCommandsByCapability) {
  const MoveCase cases[] = {
      {"move",
       std::string("* CAPABILITY IMAP4rev1 UIDPLUS MOVE\r\nA1 OK\r\n") + kSelect +
           "* SEARCH 3 7\r\nA3 OK\r\nA4 OK moved\r\n* SEARCH\r\nA5 OK\r\n",
       {7, 9, 3},
       "A1 CAPABILITY\r\nA2 SELECT \"INBOX\"\r\nA3 UID SEARCH UID 7,9,3\r\nA4 UID MOVE 7,3 \"Old \\\"Mail\\\"\"\r\n"
       "A5 UID SEARCH UID 7,3\r\n",
       "MOVE", {7, 3}, {9}, {}},
      {"uidplus",
       std::string("* CAPABILITY IMAP4rev1 uidplus\r\nA1 OK\r\n") + kSelect +
           "* SEARCH 3 7\r\nA3 OK\r\nA4 OK copied\r\n* 1 FETCH (FLAGS (\\Deleted))\r\nA5 OK\r\n"
           "* 1 EXPUNGE\r\nA6 OK\r\n* SEARCH 3\r\nA7 OK\r\n",
       {7, 3},
       "A1 CAPABILITY\r\nA2 SELECT \"INBOX\"\r\nA3 UID SEARCH UID 7,3\r\nA4 UID COPY 7,3 \"Old \\\"Mail\\\"\"\r\n"
       "A5 UID STORE 7,3 +FLAGS (\\Deleted)\r\nA6 UID EXPUNGE 7,3\r\nA7 UID SEARCH UID 7,3\r\n",
       "COPY+UID EXPUNGE", {7}, {}, {3}},
      // A refused STORE is not an error here: the check after it finds the messages.
      {"neither",
       std::string("* CAPABILITY IMAP4rev1 IDLE\r\nA1 OK\r\n") + kSelect +
           "* SEARCH 7 3\r\nA3 OK\r\nA4 OK copied\r\nA5 NO [CANNOT] no\r\n* SEARCH 3 7\r\nA6 OK\r\n",
       {3, 7},
       "A1 CAPABILITY\r\nA2 SELECT \"INBOX\"\r\nA3 UID SEARCH UID 3,7\r\nA4 UID COPY 3,7 \"Old \\\"Mail\\\"\"\r\n"
       "A5 UID STORE 3,7 +FLAGS (\\Deleted)\r\nA6 UID SEARCH UID 3,7\r\n",
       "COPY", {}, {}, {3, 7}},
      {"nothing present",
       std::string("* CAPABILITY IMAP4rev1 MOVE\r\nA1 OK\r\n") + kSelect + "* SEARCH\r\nA3 OK\r\n",
       {5, 6},
       "A1 CAPABILITY\r\nA2 SELECT \"INBOX\"\r\nA3 UID SEARCH UID 5,6\r\n",
       "", {}, {5, 6}, {}},
  };
  for (const auto& c : cases) {
    ImapWire wire(c.server);
    wire.hang_up();  // a command the script does not expect then fails instead of waiting
    auto outcome = move_messages_op(wire.client(), "INBOX", "Old \"Mail\"", c.uids);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text();
    EXPECT_EQ(wire.sent(), c.sent) << c.name;
    EXPECT_EQ(outcome->method, c.method) << c.name;
    EXPECT_EQ(outcome->moved, c.moved) << c.name;
    EXPECT_EQ(outcome->missing, c.missing) << c.name;
    EXPECT_EQ(outcome->remaining, c.remaining) << c.name;
  }
}

TEST(MoveMessagesOp, ErrorsNameTheirStep) {
  // Brings the exchange as far as A4 with uid 1 found, so the next reply is for the move or copy.
  const std::string present = std::string(kSelect) + "* SEARCH 1\r\nA3 OK\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"A1 BAD no\r\n", "imap: capability: bad response: no"},
      {"* CAPABILITY IMAP4rev1\r\nA1 OK\r\nA2 NO [NONEXISTENT] gone\r\n",
       "imap: select INBOX: no response: [NONEXISTENT] gone"},
      {"* CAPABILITY IMAP4rev1\r\nA1 OK\r\n" + std::string(kSelect) + "A3 BAD [PARSE] what\r\n",
       "imap: uid_search: bad response: [PARSE] what"},
      {"* CAPABILITY MOVE\r\nA1 OK\r\n" + present + "A4 NO [TRYCREATE] no such mailbox\r\n",
       "imap: uid_move: no response: [TRYCREATE] no such mailbox"},
      {"* CAPABILITY UIDPLUS\r\nA1 OK\r\n" + present + "A4 NO [OVERQUOTA] full\r\n",
       "imap: uid_copy: no response: [OVERQUOTA] full"},
      {"* CAPABILITY UIDPLUS\r\nA1 OK\r\n" + present + "A4 OK\r\n", "imap: uid_store: connection lost"},
      {"* CAPABILITY UIDPLUS\r\nA1 OK\r\n" + present + "A4 OK\r\nA5 OK\r\n", "imap: uid_expunge: connection lost"},
      // Moved, but the check of what is left never answered.
      {"* CAPABILITY MOVE\r\nA1 OK\r\n" + present + "A4 OK\r\n", "imap: uid_search: connection lost"},
  };
  // NO, BAD and a script that runs out give three different texts, each after the name of the step
  // that was waiting.
  for (const auto& [server, text] : cases) {
    ImapWire wire(server);
    wire.hang_up();
    auto outcome = move_messages_op(wire.client(), "INBOX", "Trash", {1});
    ASSERT_FALSE(outcome) << text;
    EXPECT_EQ(outcome.error().text(), text);
  }
}

TEST(MoveMessagesOp, NewMoveOpCanRunTwice) {
  // The operation must keep its uids and folders after a run: both runs send the same bytes, each
  // on a new connection whose tags start at A1 again.
  auto op = new_move_op("INBOX", "Trash", {4});
  for (int run = 0; run < 2; ++run) {
    ImapWire wire(std::string("* CAPABILITY MOVE\r\nA1 OK\r\n") + kSelect + "* SEARCH\r\nA3 OK\r\n");
    wire.hang_up();
    auto outcome = op(wire.client());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->missing, (Uids{4}));
    EXPECT_EQ(wire.sent(), "A1 CAPABILITY\r\nA2 SELECT \"INBOX\"\r\nA3 UID SEARCH UID 4\r\n");
  }
}

// Unlike in the move, no search follows to show what happened, so a refused STORE has to come back
// as an error.
TEST(StoreFlagsOp, ARefusedStoreIsAnError) {
  const char* select = "* 2 EXISTS\r\nA1 OK [READ-WRITE] selected\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {std::string(select) + "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\nA2 OK done\r\n", ""},
      {std::string(select) + "A2 NO [CANNOT] read-only\r\n", "imap: uid_store: no response: [CANNOT] read-only"},
      {std::string(select) + "A2 BAD nonsense\r\n", "imap: uid_store: bad response: nonsense"},
      {std::string(select), "imap: uid_store: connection lost"},
      {"A1 NO [NONEXISTENT] gone\r\n", "imap: select Work/Old: no response: [NONEXISTENT] gone"},
  };
  for (const auto& [server, text] : cases) {
    ImapWire wire(server);
    wire.hang_up();
    auto stored = store_flags_op(wire.client(), "Work/Old", "5,2", "-FLAGS (\\Seen)");
    EXPECT_EQ(stored ? std::string() : stored.error().text(), text);
    // Only the row whose SELECT fails has that word in its text; it stops before the STORE, so its
    // bytes are not compared.
    if (text.find("select") == std::string::npos) {
      EXPECT_EQ(wire.sent(), "A1 SELECT \"Work/Old\"\r\nA2 UID STORE 5,2 -FLAGS (\\Seen)\r\n") << text;
    }
  }
}

}  // namespace
}  // namespace bridge
