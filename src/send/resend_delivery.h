// Delivery through the Resend sending API: one JSON POST per message.
#pragma once

#include <optional>
#include <string>

#include "core/bridge_error.h"
#include "core/json.h"
#include "secrets/credentials.h"
#include "send/outgoing_message.h"
#include "store/account.h"

namespace bridge {

// The API's answer to an accepted message. `id` is absent when an accepted
// reply carries no usable one: the message is still delivered.
struct ResendSendResponse {
  std::optional<std::string> id;
};

// The request body: from, subject and to always; cc and bcc when not empty;
// html, text and reply_to when present; attachments (content in base64 and
// filename) when there are any. Io when an attachment cannot be read.
BResult<json> resend_request_body(const OutgoingMessage& message);

// How long a request may wait: to connect (TLS included), and with nothing
// moving either way (a slow upload or answer that moves is never cut off).
struct ResendWaits {
  long connect_seconds = 60;
  long stall_seconds = 60;
};

// POST {resend_base_url()}/emails with "Bearer {key}". Fails, without prefix,
// with "no Resend API key stored for {}"; otherwise with the BridgeError's text:
// Config (a base URL that is not https), Io (attachment), Http (request not sent
// or reply not received in time), Resend "{status} {reason}: {body}" for a
// status outside 200..299.
Result<ResendSendResponse> deliver_resend(const Account& account, const Credentials& credentials,
                                          const OutgoingMessage& message, const ResendWaits& waits = {});

}  // namespace bridge
