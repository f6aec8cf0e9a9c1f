// The client's records of a delivered message: one sent_log row and the
// contacts of its recipients. Each statement stands alone; none can fail the send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "send/outgoing_message.h"
#include "store/account.h"
#include "store/app_db.h"

namespace bridge {

// What the sent_log row needs beside the message itself.
struct SentLogFacts {
  std::optional<std::string> provider_message_id;
  bool imap_appended = false;
  int64_t sent_at = 0;
};

// Inserts the row; its rowid, or the error text "insert sent_log: {}".
Result<int64_t> insert_sent_log(AppDb& db, const Account& account, const OutgoingMessage& message,
                                const SentLogFacts& facts);

// Upserts one contact per recipient occurrence (to, then cc, then bcc); a recipient
// without an at sign is skipped, a failing statement ignored.
void record_contacts(AppDb& db, const OutgoingMessage& message);

}  // namespace bridge
