/*
 * Marks messages in two phases: a summary fetch tells which requested uids the folder holds, then
 * one UID STORE sets or clears \Seen on just those. Uids that are not there go to the failed list
 * and do not fail the call, while an error in any step ends it. The path resolved from the
 * server's folder list serves the fetch, the store and the JSON alike.
 */
#include "mailbox/mark_read.h"

#include "fmt/format.h"
#include "imap/session_pool.h"
#include "mailbox/folders.h"
#include "mailbox/imap_account.h"
#include "mailbox/move_messages.h"
#include "mailbox/search_text.h"
#include "mailbox/summary_fetch.h"
#include "store/selectors.h"

namespace bridge {

BResult<void> store_flags_op(ImapSession& session, std::string_view folder, std::string_view uid_set,
                             std::string_view item) {
  auto selected = select_folder(session, folder);
  if (!selected) return fail(std::move(selected).error());
  // The untagged FETCH answers carry nothing we use; the completion says whether
  // the flags were changed.
  auto stored = session.uid_store(uid_set, item);
  // Two failures meet here, a command that got no usable answer and an answer that reports a
  // refusal, and both get the same uid_store prefix.
  ImapResult<void> done = stored ? status_error(*stored) : ImapResult<void>(fail(stored.error()));
  if (!done) return fail(BridgeError::imap(fmt::format("uid_store: {}", done.error().text())));
  return {};
}

Result<json> mark_read_action(BridgeContext& ctx, std::string_view selector, std::string_view folder,
                              const std::vector<uint32_t>& uids, bool seen) {
  TRY(Account account, resolve_account_only(ctx.db, selector));
  TRY(ImapSettings settings, imap_settings_for_account(ctx, account));
  TRY(std::vector<uint32_t> wanted, validate_uids(uids));
  TRY(auto folders, with_text(pooled_list_folders(ctx.pool, settings)));
  TRY(std::string path, resolve_folder(folders, folder));
  TRY(auto summaries, pooled_fetch_by_uids(ctx.pool, settings, path, wanted));

  std::vector<uint32_t> found;
  std::vector<UidFailure> failed;
  for (uint32_t uid : wanted) {
    if (summaries.count(uid)) {
      found.push_back(uid);
    } else {
      failed.push_back({uid, not_found_reason(path)});
    }
  }
  // With nothing found there is no set to send; the call still succeeds, with an empty updated
  // list.
  if (!found.empty()) {
    // The plus and minus forms touch only \Seen; a bare FLAGS would replace the message's other
    // flags as well.
    std::string item = seen ? "+FLAGS (\\Seen)" : "-FLAGS (\\Seen)";
    std::string set = uid_list_text(found);
    TRY_STATUS(with_text(with_pooled_session(
        ctx.pool, settings, [path, set, item](ImapSession& s) { return store_flags_op(s, path, set, item); })));
  }
  return json{{"account", account.email}, {"failed", uid_failures_json(failed)}, {"folder", path},
              {"seen", seen},             {"updated", found}};
}

}  // namespace bridge
