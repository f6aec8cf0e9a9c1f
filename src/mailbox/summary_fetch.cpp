/*
 * Runs SELECT, UID SEARCH and FETCH on a session and turns a failure into an Imap error that names
 * its step. fetch_messages and uid_fetch_batches hand back collected responses through
 * fetch_outcome, while fetch_summaries builds its summaries in a callback as responses arrive and
 * shares only fetch_status with them. Uids and sequence numbers mean something only within the
 * selected folder, so select_folder has to run on the session before a search or fetch;
 * fetch_by_uids_op joins the two steps.
 */
#include "mailbox/summary_fetch.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "fmt/format.h"
#include "imap/session_pool.h"
#include "mailbox/search_text.h"

namespace bridge {
namespace {

SummaryFetch summary_input(const FetchedMessage& m) {
  SummaryFetch f;
  f.uid = m.uid;
  // A missing FLAGS item and an empty flag list both end up as an empty list.
  if (m.flags) f.flags = *m.flags;
  f.internal_date = m.internal_date;
  if (const std::string* header = m.section("RFC822.HEADER")) f.header = *header;
  return f;
}

}  // namespace

// Expects well-formed set text: digits are converted without a check.
SequenceSet::SequenceSet(std::string_view set) {
  auto number = [](std::string_view text) -> uint32_t {
    if (text == "*") return UINT32_MAX;
    uint64_t v = 0;
    // Capping at each digit makes an oversized number stop at UINT32_MAX instead of wrapping round
    // to a small one.
    for (char c : text) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    return static_cast<uint32_t>(v);
  };
  while (!set.empty()) {
    size_t comma = set.find(',');
    std::string_view piece = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    size_t colon = piece.find(':');
    uint32_t low = number(piece.substr(0, colon));
    uint32_t high = colon == std::string_view::npos ? low : number(piece.substr(colon + 1));
    // IMAP allows the ends of a range in either order, so "5:3" is stored as 3 to 5.
    ranges_.emplace_back(std::min(low, high), std::max(low, high));
  }
  // Sorted by start, each paired with the furthest any range up to it reaches.
  std::sort(ranges_.begin(), ranges_.end());
  for (size_t i = 1; i < ranges_.size(); ++i)
    ranges_[i].second = std::max(ranges_[i].second, ranges_[i - 1].second);
}

bool SequenceSet::contains(uint32_t n) const {
  // Pairing n with UINT32_MAX skips the ranges that start at n, so the entry before the result is
  // the last with a start not above n. For "1:10,2:3,8" the stored pairs are (1,10), (2,10) and
  // (8,10); asking for 9 finds (8,10) and answers yes, where the plain (8,8) would have hidden the
  // range from 1 to 10.
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(n, UINT32_MAX));
  return after != ranges_.begin() && std::prev(after)->second >= n;
}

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
  // The status is checked before the items are touched, since a failed command has none. One
  // unreadable item fails the whole fetch, and the messages that were read are dropped.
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
  // A failed set takes its own place in the result and does not end the loop, so callers must
  // check each outcome.
  for (auto& fetched : session.uid_fetch_pipelined(sets, items)) out.push_back(fetch_outcome(std::move(fetched), true));
  return out;
}

BResult<std::vector<MessageSummary>> fetch_summaries(ImapSession& session, bool by_uid,
                                                     std::string_view set) {
  // Servers send FETCH responses of their own at any time (flags another client
  // changed). An answer carries the UID item, for a message of the set; of
  // several for one message, one with the header block is not replaced by one
  // without (which carries flags alone). Each summary is made as its response
  // arrives, while the server sends the next.
  SequenceSet asked(set);
  // The vectors out and with_header run in parallel, and position maps a message's number to its
  // index in both. A replacement therefore keeps the place of the first response.
  std::vector<MessageSummary> out;
  std::vector<bool> with_header;
  std::map<uint32_t, size_t> position;
  auto fetched = session.fetch_each(by_uid, set, kSummaryFetchItems, [&](FetchedMessage& m) {
    // In sequence mode the set holds sequence numbers, so m.seq is tested against it, yet the
    // response must still carry a uid for the summary.
    if (!m.uid || !asked.contains(by_uid ? *m.uid : m.seq)) return;
    bool header = m.section("RFC822.HEADER") != nullptr;
    auto [at, first] = position.try_emplace(by_uid ? *m.uid : m.seq, out.size());
    if (first) {
      out.push_back(summary_from_fetch(summary_input(m)));
      with_header.push_back(header);
    } else if (header || !with_header[at->second]) {
      // The whole summary is rebuilt, so of two responses with a header the later one's flags and
      // date win.
      out[at->second] = summary_from_fetch(summary_input(m));
      with_header[at->second] = header;
    }
  });
  // Checked after the callback has run: on failure the summaries already gathered are discarded.
  TRY_STATUS(fetch_status(fetched ? nullptr : &fetched.error(), fetched ? *fetched : std::nullopt, by_uid));
  return out;
}

BResult<std::vector<MessageSummary>> fetch_by_uids_op(ImapSession& session, std::string_view folder,
                                                      std::string_view uid_set) {
  auto selected = select_folder(session, folder);
  if (!selected) return fail(std::move(selected).error());
  return fetch_summaries(session, true, uid_set);
}

// A requested uid that the server does not answer is left out of the map without an error, so
// callers must be ready for missing keys. Repeated uids share one entry.
Result<std::map<uint32_t, MessageSummary>> pooled_fetch_by_uids(SessionPool& pool,
                                                                const ImapSettings& settings,
                                                                const std::string& folder,
                                                                const std::vector<uint32_t>& uids) {
  std::map<uint32_t, MessageSummary> found;
  if (uids.empty()) return found;
  std::string set = uid_list_text(uids);
  // The lambda holds its own copies of folder and set, so it does not depend on the caller's
  // strings.
  TRY(auto summaries, with_text(with_pooled_session(
                          pool, settings, [folder, set](ImapSession& s) { return fetch_by_uids_op(s, folder, set); })));
  for (auto& summary : summaries) {
    if (std::find(uids.begin(), uids.end(), summary.uid) == uids.end()) continue;
    found[summary.uid] = std::move(summary);
  }
  return found;
}

}  // namespace bridge
