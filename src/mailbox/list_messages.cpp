#include "mailbox/list_messages.h"

#include <algorithm>
#include <functional>

#include "core/text.h"
#include "fmt/format.h"
#include "imap/session_pool.h"
#include "mailbox/imap_account.h"
#include "mailbox/search_text.h"
#include "mailbox/summary_fetch.h"
#include "store/selectors.h"

namespace bridge {
namespace {

// The `limit` greatest uids, greatest first.
std::vector<uint32_t> greatest_uids(std::vector<uint32_t> uids, uint32_t limit) {
  std::sort(uids.begin(), uids.end(), std::greater<>());
  // Only shrinks: resizing a shorter list up to the limit would pad it with zeros, and 0 is not a
  // valid uid.
  if (uids.size() > limit) uids.resize(limit);
  return uids;
}

BResult<std::vector<MessageSummary>> fetch_greatest(ImapSession& session, std::vector<uint32_t> uids,
                                                    uint32_t limit) {
  uids = greatest_uids(std::move(uids), limit);
  // IMAP has no empty uid set, so a search without hits must return before the FETCH is built.
  if (uids.empty()) return std::vector<MessageSummary>{};
  return fetch_summaries(session, true, uid_list_text(uids));
}

// Runs an operation on a pooled session and turns its BResult into the Result with a text error
// that the action returns.
template <class Op>
Result<std::vector<MessageSummary>> pooled(SessionPool& pool, const ImapSettings& settings, Op op) {
  return with_text(with_pooled_session(pool, settings, std::move(op)));
}

}  // namespace

uint32_t list_limit(std::optional<uint32_t> given) {
  return std::clamp<uint32_t>(given.value_or(20), 1, 200);
}

BResult<std::vector<MessageSummary>> newest_messages_op(ImapSession& session, std::string_view folder,
                                                        uint32_t limit) {
  TRY(MailboxStatus status, select_folder(session, folder));
  uint32_t count = status.exists;
  if (count == 0) return std::vector<MessageSummary>{};
  // Sequence numbers run from 1 to count: 50 messages and a limit of 20 give 31:50, while a limit
  // of 50 or more gives 1:50.
  uint32_t start = limit < count ? count - limit + 1 : 1;
  // The min matters only for a limit of 0, where start is count + 1 and would lie past the last
  // message.
  return fetch_summaries(session, false, fmt::format("{}:{}", std::min(start, count), count));
}

BResult<std::vector<MessageSummary>> unread_messages_op(ImapSession& session, std::string_view folder,
                                                        uint32_t limit) {
  TRY([[maybe_unused]] MailboxStatus status, select_folder(session, folder));
  TRY(auto uids, search_uids(session, "UNSEEN", "uid_search UNSEEN"));
  return fetch_greatest(session, std::move(uids), limit);
}

BResult<std::vector<MessageSummary>> search_messages_op(ImapSession& session, std::string_view folder,
                                                        std::string_view criteria, uint32_t limit) {
  TRY([[maybe_unused]] MailboxStatus status, select_folder(session, folder));
  TRY(auto uids, search_uids(session, criteria, "uid_search"));
  return fetch_greatest(session, std::move(uids), limit);
}

Result<json> list_messages_action(BridgeContext& ctx, const ListMessagesRequest& request) {
  TRY(Account account, resolve_account_only(ctx.db, request.account));
  TRY(ImapSettings settings, imap_settings_for_account(ctx, account));
  // Copied so that the operations below capture values and hold no reference to the request.
  const std::string folder = request.folder;
  const uint32_t limit = request.limit;
  std::vector<MessageSummary> summaries;
  if (request.address) {
    auto criteria = address_search_criteria(*request.address, request.from_mode);
    if (criteria) {
      // The limit cuts the server's hits before the filter below runs, so the listing can hold
      // fewer messages than the limit.
      TRY(summaries, pooled(ctx.pool, settings, [folder, criteria = *criteria, limit](ImapSession& s) {
            return search_messages_op(s, folder, criteria, limit);
          }));
      // The server's search matches substrings: keep only exact address matches.
      auto wanted = trim_lowercase_all({*request.address});
      // Seen messages are dropped here too, because the criteria are built from the address and
      // mode alone and know nothing of unread_only.
      std::erase_if(summaries, [&](const MessageSummary& m) {
        return !summary_has_address(m, wanted, request.from_mode) ||
               (request.unread_only && has_seen_flag(m.flags));
      });
    }
  } else if (request.unread_only) {
    TRY(summaries, pooled(ctx.pool, settings, [folder, limit](ImapSession& s) {
          return unread_messages_op(s, folder, limit);
        }));
  } else {
    TRY(summaries, pooled(ctx.pool, settings, [folder, limit](ImapSession& s) {
          return newest_messages_op(s, folder, limit);
        }));
  }
  // A server may answer a FETCH in any order, so the order of the uid list sent does not settle
  // the order of the listing.
  summary_order(summaries);
  return message_listing_json(account.email, request.folder, summaries);
}

}  // namespace bridge
