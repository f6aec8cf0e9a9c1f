/*
 * Fetches one message over a pooled IMAP session and turns its raw bytes into the result object.
 * The account is resolved first, then its settings, then the fetch runs; the first failing step
 * ends the action. The JSON is built only after the pooled call has returned.
 */
#include "mailbox/read_message.h"

#include "core/text.h"
#include "fmt/format.h"
#include "imap/session_pool.h"
#include "mailbox/imap_account.h"
#include "mailbox/message_text.h"
#include "mailbox/summary_fetch.h"
#include "store/selectors.h"

namespace bridge {

BResult<std::string> fetch_message_op(ImapSession& session, std::string_view folder, uint32_t uid) {
  TRY([[maybe_unused]] MailboxStatus status, select_folder(session, folder));
  TRY(auto fetched, fetch_messages(session, true, std::to_string(uid), "BODY.PEEK[]"));
  std::optional<std::string> body;
  for (auto& m : fetched) {
    if (m.uid != uid) continue;  // another message's data, sent unasked
    // Moved out, not copied: a message may be many megabytes.
    for (auto& section : m.sections) {
      // The answer to BODY.PEEK[] is named BODY[], because IMAP does not echo the .PEEK.
      bool whole = ascii_iequals(section.item, "BODY[]") || ascii_iequals(section.item, "RFC822");
      if (whole && section.bytes) body = std::move(section.bytes);
    }
  }
  // Only an absent body fails; a section that is present but zero bytes long is returned as an
  // empty message.
  if (!body) return fail(BridgeError::imap(fmt::format("no body for UID {}", uid)));
  return std::move(*body);
}

Result<json> read_message_action(BridgeContext& ctx, std::string_view selector, std::string_view folder,
                                 uint32_t uid, uint64_t max_chars) {
  TRY(Account account, resolve_account_only(ctx.db, selector));
  TRY(ImapSettings settings, imap_settings_for_account(ctx, account));
  // The lambda captures this owned copy, so it does not depend on the caller's view.
  std::string path(folder);
  TRY(std::string raw, with_text(with_pooled_session(ctx.pool, settings, [path, uid](ImapSession& s) {
        return fetch_message_op(s, path, uid);
      })));
  return with_text(read_message_json(raw, account.email, folder, uid, max_chars));
}

}  // namespace bridge
