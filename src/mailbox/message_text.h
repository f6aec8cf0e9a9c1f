// Reading one message as text: from the raw bytes of BODY.PEEK[] to the
// result object of the read command and tool (header members, body text cut
// to a character limit, attachment list).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "core/json.h"
#include "mime/mime_message.h"

namespace bridge {

// The result object for one fetched message. Members: account, attachments,
// cc, date, folder, from, inReplyTo, messageId, references, subject, text,
// to, truncated, uid. The only failure is the Parse error of a message the
// MIME parser cannot read at all.
BResult<json> read_message_json(std::string_view raw, std::string_view account,
                                std::string_view folder, uint32_t uid, uint64_t max_chars);

// "Name <address>", the name alone, or the address alone; none for an entry
// with neither (name and address trimmed).
std::optional<std::string> format_address_entry(const MailAddress& address);

// Every mailbox of the header (group members in place, group names not
// shown) through format_address_entry, joined with ", "; none for a missing
// header or one that yields no text.
std::optional<std::string> format_address_list(const std::optional<AddressList>& header);

// RFC 3339 in the header's own zone: "2025-06-03T09:05:00+02:00", "Z" for a
// zero offset.
std::string rfc3339_text(const HeaderDate& date);

// Cleans a text body: lines split at "\n", blank lines (white space only)
// collapsed to one empty line per run, other lines stripped of trailing white
// space, the whole trimmed.
std::string clean_text_body(std::string_view text);

// Replaces each "cid:{id}" that the HTML holds with a base64 data URI of the
// part of that Content-ID, part by part in message order.
std::string embed_cid_images(std::string html, const MimeMessage& message);

}  // namespace bridge
