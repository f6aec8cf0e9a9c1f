// Counting unread mail per recipient address: the uid batching of the fetch,
// the recipient lists read from the fetched To/Cc fields, and the tally.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace bridge {

// The items of each recipient fetch.
inline constexpr std::string_view kRecipientFetchItems = "(UID BODY.PEEK[HEADER.FIELDS (TO CC)])";
// At most this many unseen messages are counted, the greatest uids.
inline constexpr size_t kMaxCountedUnseen = 3000;
// Uids per UID FETCH.
inline constexpr size_t kRecipientBatchSize = 500;

// The uids of UID SEARCH UNSEEN sorted greatest first, the first 3000 kept.
std::vector<uint32_t> newest_unseen_uids(std::vector<uint32_t> found);

// The uid sets to fetch, one per batch of at most 500 of the kept uids (taken
// greatest first); each batch sorted ascending, repeats dropped, written as
// compact ranges ("3:5,9").
std::vector<std::string> unseen_uid_batches(const std::vector<uint32_t>& kept);

// Sorted ascending, repeats dropped, runs as "{first}:{last}", joined with ",".
std::string compact_uid_set(std::vector<uint32_t> uids);

// The To then Cc addresses of a fetched header block, trimmed and ASCII
// lower-cased, group members included, entries without an address skipped;
// empty when the block cannot be parsed.
std::vector<std::string> recipient_list(std::string_view header_fields);

// For each kept uid in order, the recipient list of the last pair carrying
// it, or an empty list.
std::vector<std::vector<std::string>> recipient_lists_for_uids(
    const std::vector<uint32_t>& kept,
    const std::vector<std::pair<uint32_t, std::vector<std::string>>>& pairs);

struct UnreadTally {
  std::vector<uint64_t> counts;  // one per lookup address, in order
  uint64_t rest = 0;             // messages addressed to none of them
};

// Each message adds at most 1 to each address it holds (exact byte match) and
// 1 to rest when it holds none.
UnreadTally tally_unread_by_address(const std::vector<std::vector<std::string>>& recipient_lists,
                                    const std::vector<std::string>& addresses);

// The command's result: account, addresses [{address (as given), unread}],
// folder, rest.
json unread_by_address_json(std::string_view account, const std::vector<std::string>& given,
                            std::string_view folder, const UnreadTally& tally);

}  // namespace bridge
