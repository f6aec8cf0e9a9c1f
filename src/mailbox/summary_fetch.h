// The shared steps of the IMAP operations that read a folder's messages:
// SELECT of the folder, UID SEARCH, and FETCH or UID FETCH (of
// kSummaryFetchItems for summaries), each failure as its step's Imap error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge_error.h"
#include "imap/imap_client.h"
#include "imap/imap_settings.h"
#include "imap/session_pool.h"
#include "mailbox/summary.h"

namespace bridge {

// SELECT; failure: Imap "select {folder}: {}".
BResult<MailboxStatus> select_folder(ImapSession& session, std::string_view folder);

// UID SEARCH of the criteria; failure: Imap "{step}: {}".
BResult<std::vector<uint32_t>> search_uids(ImapSession& session, std::string_view criteria,
                                           std::string_view step);

// FETCH (by sequence numbers) or UID FETCH of the set with the items text.
// Failures: Imap "fetch: {}" or "uid_fetch: {}" for the command, "fetch item: {}"
// for a response that could not be read.
BResult<std::vector<FetchedMessage>> fetch_messages(ImapSession& session, bool by_uid,
                                                    std::string_view set, std::string_view items);

// UID FETCH of each set with the items, pipelined (ImapClient::uid_fetch_pipelined):
// one outcome per set, each failure as fetch_messages gives it; answers are
// credited to the command awaited when they arrive.
std::vector<BResult<std::vector<FetchedMessage>>> uid_fetch_batches(ImapSession& session,
                                                                    const std::vector<std::string>& sets,
                                                                    std::string_view items);

// FETCH (by sequence numbers) or UID FETCH of the set with kSummaryFetchItems, as
// summaries in the order the responses arrive; the failures of fetch_messages.
// Only responses carrying the UID item, for a message of the set, count, one per
// message: the server's own FETCH responses (flag changes) add no summary.
BResult<std::vector<MessageSummary>> fetch_summaries(ImapSession& session, bool by_uid,
                                                     std::string_view set);

// The numbers of an IMAP sequence set such as "7,3,7" or "3:5,9" ("*" stands
// for the greatest number), for telling answers from unsolicited responses.
class SequenceSet {
 public:
  explicit SequenceSet(std::string_view set);
  bool contains(uint32_t n) const;

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // start, furthest reach so far
};

// SELECT, then UID FETCH of the uid set text.
BResult<std::vector<MessageSummary>> fetch_by_uids_op(ImapSession& session, std::string_view folder,
                                                      std::string_view uid_set);

// The summaries of the requested uids, through the session pool; an empty list
// connects to nothing. Summaries of uids not asked for are dropped.
Result<std::map<uint32_t, MessageSummary>> pooled_fetch_by_uids(SessionPool& pool,
                                                                const ImapSettings& settings,
                                                                const std::string& folder,
                                                                const std::vector<uint32_t>& uids);

}  // namespace bridge
