// Filing a complete message in a folder with IMAP APPEND (the copy of a sent
// message in the Sent folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge_error.h"
#include "imap/imap_client.h"
#include "imap/imap_settings.h"
#include "imap/session_pool.h"

namespace bridge {

// APPEND of `message` to `folder` as a literal, with the flags text when present
// and no internal date (the server stamps the arrival). Selects nothing. Holds
// its own copies, so the pool can run it a second time on a new session.
// Error: Imap "append to {folder}: {client's description}".
struct AppendOp {
  std::string folder;
  std::optional<std::string> flags;  // already in parentheses, as "(\Seen)"
  std::string message;

  BResult<void> operator()(ImapSession& session) const;
};

AppendOp new_append_op(std::string folder, std::optional<std::string> flags, std::string message);

// The flags joined by single spaces in parentheses (none sent for an empty
// list), appended through the session pool.
BResult<void> pooled_append(SessionPool& pool, const ImapSettings& settings,
                            std::string_view folder, std::string_view message,
                            const std::vector<std::string>& flags);

}  // namespace bridge
