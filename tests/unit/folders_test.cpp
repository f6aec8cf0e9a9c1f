/*
 * Checks folder listing against scripted IMAP replies, and folder lookup and naming on hand-made
 * lists. ImapWire is given the server's bytes up front and sent() returns what the client wrote,
 * so the listing test pins both directions; the other tests need no connection.
 */
#include <gtest/gtest.h>

#include "mailbox/folders.h"
#include "imap_wire.h"

namespace bridge {
namespace {

using testing::ImapWire;

// Name and path get the same text, as they do in a parsed listing. Pass std::nullopt for a folder
// whose server answered NIL as delimiter.
Folder folder(std::string path, std::optional<std::string> delimiter = "/") {
  return Folder{path, path, {}, std::move(delimiter)};
}

TEST(Folders, ListFoldersOpKeepsOrderAndSpellsAttributesCanonically) {
  ImapWire wire(
      "* LIST (\\HasNoChildren \\sent) \"/\" Sent\r\n"
      "* LIST (\\Noselect \\HasChildren) \"/\" Work\r\n"
      "* LIST (\\HasNoChildren) NIL \"Work/Old \\\"Stuff\\\"\"\r\n"
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
      "A1 OK List completed\r\n");
  auto folders = list_folders_op(wire.client());
  ASSERT_TRUE(folders) << folders.error().text();
  EXPECT_EQ(wire.sent(), "A1 LIST \"\" *\r\n");
  ASSERT_EQ(folders->size(), 4u);
  // Known attributes come back in one spelling whatever the server's case: \sent becomes \Sent,
  // and \Noselect becomes \NoSelect.
  EXPECT_EQ((*folders)[0].flags, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
  EXPECT_EQ((*folders)[1].flags, (std::vector<std::string>{"\\NoSelect", "\\HasChildren"}));
  EXPECT_EQ((*folders)[2].name, "Work/Old \"Stuff\"");
  EXPECT_EQ((*folders)[2].path, (*folders)[2].name);
  EXPECT_FALSE((*folders)[2].delimiter);
  EXPECT_EQ((*folders)[3].path, "INBOX");
}

TEST(Folders, ListFoldersOpErrors) {
  {
    ImapWire wire("A1 NO [SERVERBUG] broken\r\n");
    EXPECT_EQ(list_folders_op(wire.client()).error().text(), "imap: list: no response: [SERVERBUG] broken");
  }
  {
    // The second item never closes its attribute list. That fails the whole listing, although the
    // first item is good and the server ends with OK.
    ImapWire wire("* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \"/\" X\r\nA1 OK done\r\n");
    EXPECT_EQ(list_folders_op(wire.client()).error().text(), "imap: list item: parse: unterminated list");
  }
  {
    // The item also lacks a mailbox name, but the lost connection is what gets reported.
    ImapWire wire("* LIST (\\HasNoChildren) \"/\"\r\n");
    wire.hang_up();
    EXPECT_EQ(list_folders_op(wire.client()).error().text(), "imap: list: connection lost");
  }
}

TEST(Folders, ResolveFolder) {
  // Inbox and INBOX together show that this name ignores case and the first one listed wins, even
  // over an exact match. "archive" must pick the full path Archive over the last part of
  // Work/Archive.
  const std::vector<Folder> mixed = {folder("Inbox"), folder("INBOX"), folder("Archive"), folder("Work/Archive"),
                                     folder("Work/Reports"), folder("Home/Notes")};
  // Two folders end in Archive, so that name alone is refused as ambiguous. Work.Mail has no
  // delimiter, so "Mail" is not a part of it that could match.
  const std::vector<Folder> nested = {folder("Work/Archive"), folder("Home/Archive"), folder("Work.Mail", std::nullopt)};
  struct Case {
    const std::vector<Folder>* folders;
    std::string request;
    std::string result;
  } cases[] = {
      {&mixed, "inbox", "Inbox"},
      {&mixed, "INBOX", "Inbox"},
      {&mixed, "  Work/Archive\t", "Work/Archive"},
      {&mixed, "archive", "Archive"},
      {&mixed, "reports", "Work/Reports"},
      {&mixed, "NOTES", "Home/Notes"},
      {&nested, "Archive", "no folder \"Archive\". Folders: Work/Archive, Home/Archive, Work.Mail"},
      {&nested, "work.mail", "Work.Mail"},
      {&nested, "Mail", "no folder \"Mail\". Folders: Work/Archive, Home/Archive, Work.Mail"},
      {&nested, "inbox", "no folder \"inbox\". Folders: Work/Archive, Home/Archive, Work.Mail"},
  };
  for (const auto& c : cases) {
    auto r = resolve_folder(*c.folders, c.request);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.request;
  }
  // A quote in the request is escaped in the message, and an empty list leaves nothing after
  // "Folders: ".
  EXPECT_EQ(resolve_folder({}, "x\"y").error(), "no folder \"x\\\"y\". Folders: ");
}

TEST(Folders, LeafNameAndJoin) {
  EXPECT_EQ(folder_leaf_name(folder("Work/Old/Reports")), "Reports");
  EXPECT_EQ(folder_leaf_name(folder("Plain")), "Plain");
  EXPECT_EQ(folder_leaf_name(folder("A.B", std::nullopt)), "A.B");
  // An empty delimiter counts as none; splitting on it would make no sense. The next check shows
  // that a delimiter may be longer than one character.
  EXPECT_EQ(folder_leaf_name(folder("A/B", "")), "A/B");
  EXPECT_EQ(folder_leaf_name(folder("A::B::C", "::")), "C");
  EXPECT_EQ(join_folder_names({folder("INBOX"), folder("Sent")}), "INBOX, Sent");
}

}  // namespace
}  // namespace bridge
