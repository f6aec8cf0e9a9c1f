// Marking messages read or unread: one UID STORE of \Seen on the requested
// uids that the folder really holds. No dry run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_context.h"
#include "core/bridge_error.h"
#include "core/json.h"
#include "core/result.h"
#include "imap/imap_client.h"

namespace bridge {

// SELECT the folder, then UID STORE the item on the set. A NO or BAD answer to
// the STORE is an error ("uid_store: no response: ..."), so nothing is reported
// as marked that the server refused to mark.
BResult<void> store_flags_op(ImapSession& session, std::string_view folder, std::string_view uid_set,
                             std::string_view item);

// The result {account, failed, folder, seen, updated}; uids the folder does not
// hold are listed in failed as "not found in {folder}".
Result<json> mark_read_action(BridgeContext& ctx, std::string_view selector, std::string_view folder,
                              const std::vector<uint32_t>& uids, bool seen);

}  // namespace bridge
