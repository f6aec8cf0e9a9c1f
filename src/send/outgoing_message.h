// The message of one send as the sending path holds it, and its MIME form.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge_error.h"
#include "send/body.h"

namespace bridge {

struct OutgoingMessage {
  std::string from;                   // one mailbox text (sender_mailbox)
  std::vector<std::string> to;        // split addresses; never empty
  std::vector<std::string> cc;
  std::vector<std::string> bcc;       // envelope only, never a header
  std::string subject;                // exactly as received
  std::vector<Attachment> attachments;
  std::optional<std::string> html;    // final HTML body, signature included
  std::optional<std::string> text;    // plain-text body, given or derived
  std::optional<std::string> reply_to;
};

// What SMTP announces: the From address, then every To, Cc and Bcc address in order.
struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
};

// The formatted message (CRLF line ends, no Bcc or Message-ID header) and its envelope.
struct BuiltMessage {
  std::string bytes;
  Envelope envelope;
};

// Builds the MIME form: one text part, or multipart/alternative (plain text
// first), wrapped in multipart/mixed with one application/octet-stream base64
// part per attachment. Text parts say charset=utf-8; non-ASCII header text is
// written as RFC 2047 words and file names with RFC 2231. Errors: Smtp
// "parse from: {}", "parse to: {}", "parse cc: {}", "parse bcc: {}",
// "parse reply-to: {}", "message must have html or text body", "build message: {}";
// Io when an attachment cannot be read. `now` is the Date header's time.
BResult<BuiltMessage> build_outgoing_message(const OutgoingMessage& message, std::time_t now);
BResult<BuiltMessage> build_outgoing_message(const OutgoingMessage& message);

}  // namespace bridge
