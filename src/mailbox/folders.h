// The folders (mailboxes) of an account's IMAP server, read with one LIST
// whenever needed, the matching of a requested folder against them, and the
// listing behind the command `folders` and the tool `list_folders`.
#pragma once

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
#include "imap/session_pool.h"

namespace bridge {

struct Folder {
  std::string name;                // the mailbox name as listed (modified UTF-7 not decoded)
  std::string path;                // the same text: the name every later command uses
  std::vector<std::string> flags;  // attributes in list order, the known ones spelled canonically
  std::optional<std::string> delimiter;
};

// LIST "" * on the session: the folders in the server's order, \NoSelect ones too.
// Errors: Imap "list: {}" (the command failed) or "list item: {}" (a response unreadable).
BResult<std::vector<Folder>> list_folders_op(ImapSession& session);

// list_folders_op through the session pool.
BResult<std::vector<Folder>> pooled_list_folders(SessionPool& pool, const ImapSettings& settings);

// The path of the folder a request means: INBOX in any case; the exact path; the
// one path equal ignoring ASCII case; the one folder whose last part matches ignoring
// ASCII case. Else "no folder {quoted}. Folders: {join_folder_names}".
Result<std::string> resolve_folder(const std::vector<Folder>& folders, std::string_view requested);

// The part of the path after the last delimiter; the whole path without one.
std::string folder_leaf_name(const Folder& folder);

// Every path in list order, joined with ", ".
std::string join_folder_names(const std::vector<Folder>& folders);

// Result: account, folders (flags, name, path of each).
Result<json> list_folders_action(BridgeContext& ctx, std::string_view selector);

}  // namespace bridge
