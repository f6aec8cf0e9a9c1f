// The unread count per address behind the command `unread-by-address`: the
// To and Cc fields of the newest unseen messages of one folder, fetched with
// BODY.PEEK so they stay unseen, tallied against the given addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bridge_context.h"
#include "core/bridge_error.h"
#include "core/json.h"
#include "core/result.h"
#include "imap/imap_client.h"

namespace bridge {

struct UnreadRecipients {
  std::vector<uint32_t> unseen;  // at most 3000, greatest first
  // (uid, recipient list) per FETCH response that carried a uid, in arrival order.
  std::vector<std::pair<uint32_t, std::vector<std::string>>> recipients;
};

// SELECT, UID SEARCH UNSEEN, then one UID FETCH of the To/Cc fields per batch
// of at most 500 kept uids, each batch written as compact ranges.
BResult<UnreadRecipients> unread_recipients_op(ImapSession& session, std::string_view folder);

// Result: account, addresses [{address as given, unread}], folder, rest.
Result<json> unread_by_address_action(BridgeContext& ctx, std::string_view selector,
                                      const std::vector<std::string>& addresses,
                                      std::string_view folder);

}  // namespace bridge
