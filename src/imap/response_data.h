// Reading the data of untagged responses: LIST, FETCH, SEARCH, CAPABILITY, EXISTS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "imap/response.h"

namespace bridge {

// One "* LIST" response.
struct MailboxListing {
  std::vector<std::string> attributes;  // as the server sent them (\HasNoChildren, \Noselect...)
  std::optional<std::string> delimiter;  // none for NIL
  std::string name;                      // quoting removed, modified UTF-7 left as it is
};

// One body section or other byte-valued item of a FETCH response.
struct FetchSection {
  std::string item;                  // the item name as the server wrote it: BODY[], RFC822.HEADER...
  std::optional<std::string> bytes;  // none for NIL
};

// One "* n FETCH (...)" response.
struct FetchedMessage {
  uint32_t seq = 0;
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> flags;  // as sent: \Seen, $Forwarded, \*
  std::optional<std::string> internal_date;       // the INTERNALDATE text, e.g. "17-Jul-1996 02:44:25 -0700"
  std::optional<uint64_t> rfc822_size;
  std::vector<FetchSection> sections;  // in the order received

  // The bytes of an item by name, ASCII case and the ".PEEK" of the request ignored:
  // section("BODY.PEEK[HEADER.FIELDS (TO CC)]") finds BODY[HEADER.FIELDS (TO CC)].
  // None when the item is missing or NIL.
  const std::string* section(std::string_view item) const;
};

// Each gives nothing for a response of another kind, and an error text when the
// response is of its kind but cannot be read.
Result<std::optional<MailboxListing>> read_list_response(const ImapResponse& r);
Result<std::optional<FetchedMessage>> read_fetch_response(const ImapResponse& r);
// The same, moving the byte items out of the response instead of copying them.
Result<std::optional<FetchedMessage>> take_fetch_response(ImapResponse& r);
// The numbers of a "* SEARCH" response.
Result<std::optional<std::vector<uint32_t>>> read_search_response(const ImapResponse& r);
// The count of a "* n EXISTS" response.
std::optional<uint32_t> read_exists_response(const ImapResponse& r);
// The capability names of "* CAPABILITY ..." or of an OK whose code is CAPABILITY.
std::optional<std::vector<std::string>> read_capability_response(const ImapResponse& r);

// True when the list holds the capability, ASCII case ignored.
bool has_capability(const std::vector<std::string>& capabilities, std::string_view name);

// The canonical spelling of the mailbox attributes \NoInferiors, \NoSelect, \Marked,
// \Unmarked, \All, \Archive, \Drafts, \Flagged, \Junk, \Sent and \Trash (recognised
// with ASCII case ignored); any other attribute unchanged.
std::string canonical_mailbox_attribute(std::string_view attribute);

}  // namespace bridge
