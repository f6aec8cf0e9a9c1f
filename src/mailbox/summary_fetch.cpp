#include "mailbox/summary_fetch.h"

#include <algorithm>

#include "fmt/format.h"
#include "imap/session_pool.h"
#include "mailbox/search_text.h"

namespace bridge {
namespace {

SummaryFetch summary_input(const FetchedMessage& m) {
  SummaryFetch f;
  f.uid = m.uid;
  if (m.flags) f.flags = *m.flags;
  f.internal_date = m.internal_date;
  if (const std::string* header = m.section("RFC822.HEADER")) f.header = *header;
  return f;
}

}  // namespace

BResult<MailboxStatus> select_folder(ImapSession& session, std::string_view folder) {
  auto status = session.select(folder);
  if (!status) return fail(BridgeError::imap(fmt::format("select {}: {}", folder, status.error().text())));
  return *status;
}

BResult<std::vector<uint32_t>> search_uids(ImapSession& session, std::string_view criteria,
                                           std::string_view step) {
  auto found = session.uid_search(criteria);
  if (!found) return fail(BridgeError::imap(fmt::format("{}: {}", step, found.error().text())));
  return std::move(found).value();
}

namespace {

BResult<std::vector<FetchedMessage>> fetch_outcome(ImapResult<ImapItems<FetchedMessage>> fetched, bool by_uid) {
  if (!fetched)
    return fail(BridgeError::imap(
        fmt::format("{}: {}", by_uid ? "uid_fetch" : "fetch", fetched.error().text())));
  if (fetched->item_error)
    return fail(BridgeError::imap(fmt::format("fetch item: {}", fetched->item_error->text())));
  return std::move(fetched->items);
}

}  // namespace

BResult<std::vector<FetchedMessage>> fetch_messages(ImapSession& session, bool by_uid,
                                                    std::string_view set, std::string_view items) {
  return fetch_outcome(by_uid ? session.uid_fetch(set, items) : session.fetch(set, items), by_uid);
}

std::vector<BResult<std::vector<FetchedMessage>>> uid_fetch_batches(ImapSession& session,
                                                                    const std::vector<std::string>& sets,
                                                                    std::string_view items) {
  std::vector<BResult<std::vector<FetchedMessage>>> out;
  for (auto& fetched : session.uid_fetch_pipelined(sets, items)) out.push_back(fetch_outcome(std::move(fetched), true));
  return out;
}

BResult<std::vector<MessageSummary>> fetch_summaries(ImapSession& session, bool by_uid,
                                                     std::string_view set) {
  TRY(auto fetched, fetch_messages(session, by_uid, set, kSummaryFetchItems));
  std::vector<MessageSummary> out;
  out.reserve(fetched.size());
  for (const auto& m : fetched) out.push_back(summary_from_fetch(summary_input(m)));
  return out;
}

BResult<std::vector<MessageSummary>> fetch_by_uids_op(ImapSession& session, std::string_view folder,
                                                      std::string_view uid_set) {
  auto selected = select_folder(session, folder);
  if (!selected) return fail(std::move(selected).error());
  return fetch_summaries(session, true, uid_set);
}

Result<std::map<uint32_t, MessageSummary>> pooled_fetch_by_uids(const ImapSettings& settings,
                                                                const std::string& folder,
                                                                const std::vector<uint32_t>& uids) {
  std::map<uint32_t, MessageSummary> found;
  if (uids.empty()) return found;
  std::string set = uid_list_text(uids);
  TRY(auto summaries, with_text(with_pooled_session(
                          settings, [folder, set](ImapSession& s) { return fetch_by_uids_op(s, folder, set); })));
  for (auto& summary : summaries) {
    if (std::find(uids.begin(), uids.end(), summary.uid) == uids.end()) continue;
    found[summary.uid] = std::move(summary);
  }
  return found;
}

}  // namespace bridge
