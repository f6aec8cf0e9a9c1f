// What surrounds a delivery and needs neither the database nor IMAP: the Sent
// copy rule, the preview and result documents, and the values of the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "send/outgoing_message.h"
#include "store/account.h"

namespace bridge {

// The Sent folder path, unless the account sends by SMTP through one of
// Google's SMTP host names (trimmed, ASCII lower-cased, compared exactly):
// those servers file the copy themselves.
std::optional<std::string> sent_copy_folder(const std::optional<std::string>& sent_path,
                                            const Account& account);

// The dry-run document. `attachment_paths` are the paths as received.
json send_preview_json(const Account& account, const OutgoingMessage& message,
                       const std::vector<std::string>& attachment_paths,
                       const std::optional<std::string>& would_save_to_sent);

// The document of a delivered message.
json send_result_json(const Account& account, const OutgoingMessage& message,
                      const std::optional<std::string>& provider_message_id,
                      bool saved_to_sent_folder, std::optional<int64_t> sent_log_id);

// sent_log's attachments_json: absent without attachments, else a compact array
// of {filename, path} objects in order.
std::optional<std::string> attachments_json(const std::vector<Attachment>& attachments);

// Addresses joined by ", "; absent for an empty list when `absent_if_empty`.
std::optional<std::string> joined_addresses(const std::vector<std::string>& addresses,
                                            bool absent_if_empty);

// One contacts row to upsert for a recipient text: the lower-cased address and
// the display name from a "name <address>" form (quotes stripped), if any.
struct ContactUpdate {
  std::string email;
  std::optional<std::string> display_name;
};
// Absent when the address holds no at sign (such a recipient is not recorded).
std::optional<ContactUpdate> contact_update(std::string_view recipient);

// Seconds since 1970 UTC now, 0 when the clock reads earlier.
int64_t sent_at_now();

}  // namespace bridge
