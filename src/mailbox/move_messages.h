// Moving messages between folders of an account, and into its Trash folder.
// Nothing is ever deleted: the only removal from a folder is the server's own
// MOVE, or a UID EXPUNGE of exactly the uids just copied away; without UIDPLUS
// the originals stay in the source, flagged \Deleted, and the result says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_context.h"
#include "core/bridge_error.h"
#include "core/json.h"
#include "core/result.h"
#include "imap/imap_client.h"
#include "imap/imap_settings.h"
#include "mailbox/folders.h"
#include "mailbox/summary.h"

namespace bridge {

inline constexpr size_t kMaxUidsPerCall = 500;

// One requested uid an operation did not handle, and why.
struct UidFailure {
  uint32_t uid = 0;
  std::string reason;
};
json uid_failure_json(const UidFailure& failure);
json uid_failures_json(const std::vector<UidFailure>& failures);

// Zeros and repeats dropped, first occurrences kept in order; empty: "uids is
// required"; more than 500: "{n} uids exceeds the limit of 500 per call; split the list".
Result<std::vector<uint32_t>> validate_uids(const std::vector<uint32_t>& uids);

// "not found in {folder}"
std::string not_found_reason(std::string_view folder);

// {date, from, subject, uid}; date, from and subject null when absent.
json moved_message_json(const MessageSummary& summary);

// True when an attribute, without its leading backslashes, equals the name
// ignoring ASCII case.
bool has_attribute(const std::vector<std::string>& attributes, std::string_view name);

// On the selected folder: UID SEARCH UID {uids}; the given uids the folder
// holds, in the given order. Failure: Imap "uid_search: {}".
BResult<std::vector<uint32_t>> remaining_uids_check(ImapSession& session, const std::vector<uint32_t>& uids);

struct MoveOutcome {
  std::string method;  // "MOVE", "COPY+UID EXPUNGE", "COPY", or empty when no uid was present
  std::vector<uint32_t> moved;
  std::vector<uint32_t> missing;
  std::vector<uint32_t> remaining;
};

// CAPABILITY (asked every time), SELECT, the presence check, then UID MOVE when
// offered, else UID COPY, UID STORE +FLAGS (\Deleted) and, with UIDPLUS only,
// UID EXPUNGE of the same set; then the check of what is left in the source.
BResult<MoveOutcome> move_messages_op(ImapSession& session, const std::string& from, const std::string& to,
                                      const std::vector<uint32_t>& uids);

// move_messages_op over copies of its inputs, for the session pool.
std::function<BResult<MoveOutcome>(ImapSession&)> new_move_op(std::string from, std::string to,
                                                               std::vector<uint32_t> uids);

// The summary fetch, then (unless a dry run) the move; the result or dry-run
// object of both move actions. The uids are validated already.
Result<json> move_uids(SessionPool& pool, std::string_view account, const std::string& from,
                       const std::string& to, const std::vector<uint32_t>& uids,
                       const ImapSettings& settings, bool dry_run);

// The Trash folder among the listed ones, never a \NoSelect one: the first with
// \Trash, else the one the client recorded (when given), else the first whose
// last part is Bin, Lixo, Trash, Deleted, Deleted Items or Deleted Messages.
std::optional<std::string> choose_trash_folder(const std::vector<Folder>& folders,
                                               const std::optional<std::string>& recorded);

Result<json> move_message_action(BridgeContext& ctx, std::string_view selector, std::string_view from,
                                 std::string_view to, const std::vector<uint32_t>& uids, bool dry_run);

Result<json> move_to_trash_action(BridgeContext& ctx, std::string_view selector, std::string_view folder,
                                  const std::vector<uint32_t>& uids, bool dry_run);

}  // namespace bridge
