#include "mailbox/unread_by_address.h"

#include "core/text.h"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "imap/session_pool.h"
#include "mailbox/imap_account.h"
#include "mailbox/summary_fetch.h"
#include "mailbox/unread_tally.h"
#include "store/selectors.h"

namespace bridge {
namespace {

// The returned header fields. Servers echo the section name in their own
// spelling (quoted field names, another case), so any section will do when
// the exact name is not found: it is the only one asked for.
const std::string* header_fields(const FetchedMessage& m) {
  if (const std::string* bytes = m.section("BODY[HEADER.FIELDS (TO CC)]"))
    return bytes;
  for (const auto& s : m.sections)
    if (s.bytes) return &*s.bytes;
  return nullptr;
}

}  // namespace

BResult<UnreadRecipients> unread_recipients_op(ImapSession& session, std::string_view folder) {
  TRY([[maybe_unused]] MailboxStatus status, select_folder(session, folder));
  TRY(auto found, search_uids(session, "UNSEEN", "uid_search UNSEEN"));
  UnreadRecipients out;
  out.unseen = newest_unseen_uids(std::move(found));
  // The batches go out together: one wait for the server instead of one per batch.
  // A server may run them side by side (Dovecot does), so an answer can come
  // while another batch is awaited: each counts that is for a uid of any batch.
  std::vector<std::string> sets = unseen_uid_batches(out.unseen);
  SequenceSet asked(fmt::format("{}", fmt::join(sets, ",")));
  for (auto& batch : uid_fetch_batches(session, sets, kRecipientFetchItems)) {
    TRY(auto fetched, std::move(batch));
    for (const auto& m : fetched) {
      // Only answers: the server's own FETCH responses (flag changes) carry no fields.
      const std::string* fields = header_fields(m);
      if (!m.uid || !fields || !asked.contains(*m.uid)) continue;
      out.recipients.emplace_back(*m.uid, recipient_list(*fields));
    }
  }
  return out;
}

Result<json> unread_by_address_action(BridgeContext& ctx, std::string_view selector,
                                      const std::vector<std::string>& addresses,
                                      std::string_view folder) {
  TRY(Account account, resolve_account_only(ctx.db, selector));
  TRY(ImapSettings settings, imap_settings_for_account(ctx, account));
  std::string path(folder);
  TRY(UnreadRecipients found, with_text(with_pooled_session(ctx.pool, settings, [path](ImapSession& s) {
        return unread_recipients_op(s, path);
      })));
  auto lists = recipient_lists_for_uids(found.unseen, found.recipients);
  UnreadTally tally = tally_unread_by_address(lists, trim_lowercase_all(addresses));
  return unread_by_address_json(account.email, addresses, folder, tally);
}

}  // namespace bridge
