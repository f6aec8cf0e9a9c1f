// Reading one message behind the command `read` and the tool `read_message`:
// the whole message fetched with BODY.PEEK[] (its \Seen flag stays as it
// was), then turned into the result object of read_message_json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/bridge_context.h"
#include "core/bridge_error.h"
#include "core/json.h"
#include "core/result.h"
#include "imap/imap_client.h"

namespace bridge {

// SELECT, then UID FETCH {uid} BODY.PEEK[]: the bytes of the last response
// that carried the whole message; Imap "no body for UID {}" when none did.
BResult<std::string> fetch_message_op(ImapSession& session, std::string_view folder, uint32_t uid);

// How many characters of the body are shown when the caller gives no limit.
inline constexpr uint32_t kDefaultReadMaxChars = 20000;

// The folder is used exactly as given; the uid is not range-checked.
Result<json> read_message_action(BridgeContext& ctx, std::string_view selector, std::string_view folder,
                                 uint32_t uid, uint64_t max_chars);

}  // namespace bridge
