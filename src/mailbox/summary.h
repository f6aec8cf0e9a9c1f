// Message summaries: the header facts of one fetched message as listings and
// move results show them, built from one FETCH response of the items
// kSummaryFetchItems, and the functions that order and test them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "mime/mime_message.h"

namespace bridge {

// The items every summary fetch asks for.
inline constexpr std::string_view kSummaryFetchItems = "(UID FLAGS INTERNALDATE RFC822.HEADER)";

struct MessageSummary {
  std::optional<int64_t> date;  // seconds since the epoch
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> flags;  // flag texts, in the order of the response
  std::string message_id;          // normalised; empty when there is none
  std::optional<std::string> subject;
  std::optional<std::string> from;
  std::optional<std::string> snippet;  // always absent
  uint32_t uid = 0;
  bool has_attachments = false;  // always false
};

// What one FETCH response of kSummaryFetchItems carried.
struct SummaryFetch {
  std::optional<uint32_t> uid;  // the UID item, when present
  // The FLAGS item, each flag as the server wrote it ("\\Seen", "\\*", "$Label").
  std::vector<std::string> flags;
  // The first INTERNALDATE item without its quotes ("07-Jun-2025 10:00:00 +0200").
  std::optional<std::string> internal_date;
  std::string header;  // the RFC822.HEADER bytes; empty when the item is missing
};

// Never fails: what cannot be read is left empty, absent or false. A header
// block the parser cannot read leaves everything but uid, flags and the
// INTERNALDATE as date empty.
MessageSummary summary_from_fetch(const SummaryFetch& fetch);

// The flag text of one IMAP flag: "Seen", "Answered", "Flagged", "Deleted",
// "Draft", "Recent" for the system flags, "MayCreate" for "\\*", and
// Custom("keyword") with '"' and '\\' escaped for anything else.
std::string flag_text(std::string_view imap_flag);

// IMAP INTERNALDATE ("%d-%b-%Y %H:%M:%S %z", the day possibly space-padded,
// with or without its surrounding quotes) as seconds since the epoch; none
// when it does not parse.
std::optional<int64_t> parse_internal_date(std::string_view text);

// "Name <address>", the name alone, or the address alone (the empty text when
// there is neither); name and address trimmed, the name never quoted.
std::string summary_mailbox_text(const MailAddress& address);

// Trimmed, stripped of white space, "<", ">" and '"' at both ends, ASCII lower-cased.
std::string normalize_message_id(std::string_view id);

// Sorts newest first, stably: dated before undated, greater date first.
void summary_order(std::vector<MessageSummary>& summaries);

// True when a flag, without its leading backslashes, is "seen" in any ASCII case.
bool has_seen_flag(const std::vector<std::string>& flags);

// Whether the sender (from_mode) or a To/Cc recipient has one of the
// lower-cased addresses; a text's address is what lies in its last "<...>".
bool summary_has_address(const MessageSummary& summary, const std::vector<std::string>& addresses,
                         bool from_mode);

// The message object of a listing (members: cc, date, from, hasAttachments,
// messageId, snippet, subject, to, uid, unread).
json summary_json(const MessageSummary& summary);

// The listing result: account, count, folder and the message objects in order.
json message_listing_json(std::string_view account, std::string_view folder,
                          const std::vector<MessageSummary>& summaries);

}  // namespace bridge
