// Texts that go into IMAP commands of the message listing: uid sets and
// address search criteria. Nothing built here can carry CR, LF, a quote or
// a backslash into a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Each uid in decimal, in the given order (repeats kept), joined with ",".
std::string uid_list_text(const std::vector<uint32_t>& uids);

// FROM "{a}" in from-mode, else OR TO "{a}" CC "{a}", for the trimmed
// address; none unless it holds "@" and only printable ASCII other than
// space, '"' and '\\'.
std::optional<std::string> address_search_criteria(std::string_view address, bool from_mode);

}  // namespace bridge
