// The message listing behind the command `messages` and the tool
// `list_messages`: the newest, the unseen or the address-matched messages of
// one folder as header summaries, newest first. Only header items are
// fetched, so listing never marks a message seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_context.h"
#include "core/bridge_error.h"
#include "core/json.h"
#include "core/result.h"
#include "imap/imap_client.h"
#include "mailbox/summary.h"

namespace bridge {

// SELECT, then one FETCH of the last `limit` sequence numbers; an empty folder
// fetches nothing.
BResult<std::vector<MessageSummary>> newest_messages_op(ImapSession& session, std::string_view folder,
                                                        uint32_t limit);

// SELECT, UID SEARCH UNSEEN, then one UID FETCH of the `limit` greatest uids
// (listed greatest first).
BResult<std::vector<MessageSummary>> unread_messages_op(ImapSession& session, std::string_view folder,
                                                        uint32_t limit);

// SELECT, UID SEARCH of the criteria, then one UID FETCH of the `limit`
// greatest uids found.
BResult<std::vector<MessageSummary>> search_messages_op(ImapSession& session, std::string_view folder,
                                                        std::string_view criteria, uint32_t limit);

// The listing limit of the command and the tool: 20 when not given, then raised to 1
// and capped at 200.
uint32_t list_limit(std::optional<uint32_t> given);

struct ListMessagesRequest {
  // Only mail whose recipients (or, in from-mode, sender) include this address.
  std::optional<std::string> address;
  bool from_mode = false;
  std::string account;  // selector
  std::string folder = "INBOX";  // sent as given, not resolved
  uint32_t limit = 20;           // 1 to 200
  bool unread_only = false;
};

// Result: account, count, folder, messages. An address that cannot be put
// into a search command lists nothing, without connecting.
Result<json> list_messages_action(BridgeContext& ctx, const ListMessagesRequest& request);

}  // namespace bridge
