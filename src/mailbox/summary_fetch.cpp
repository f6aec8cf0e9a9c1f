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

// A fetch's failure as its step's error: the command's (none when it ran), else the
// first item's.
BResult<void> fetch_status(const ImapError* command, const std::optional<ImapError>& item_error, bool by_uid) {
  if (command) return fail(BridgeError::imap(fmt::format("{}: {}", by_uid ? "uid_fetch" : "fetch", command->text())));
  if (item_error) return fail(BridgeError::imap(fmt::format("fetch item: {}", item_error->text())));
  return {};
}

BResult<std::vector<FetchedMessage>> fetch_outcome(ImapResult<ImapItems<FetchedMessage>> fetched, bool by_uid) {
  TRY_STATUS(fetch_status(fetched ? nullptr : &fetched.error(), fetched ? fetched->item_error : std::nullopt, by_uid));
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
  std::vector<MessageSummary> out;
  // Each summary is made as its response arrives, while the server sends the next.
  auto fetched = session.fetch_each(by_uid, set, kSummaryFetchItems, [&out](FetchedMessage& m) {
    out.push_back(summary_from_fetch(summary_input(m)));
  });
  TRY_STATUS(fetch_status(fetched ? nullptr : &fetched.error(), fetched ? *fetched : std::nullopt, by_uid));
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
