// Sending one message: the body of the command `send` and the tool `send_email`.
#pragma once

#include "app/bridge_context.h"
#include "core/json.h"
#include "core/result.h"
#include "send/send_request.h"

namespace bridge {

// Resolves the sender, checks the request in its fixed order, assembles the
// message, then previews it (dry run) or delivers it by SMTP or Resend, files the
// copy in the Sent folder and records it in sent_log and contacts. Nothing before
// the delivery writes or connects; nothing after a delivery fails the send.
Result<json> send_email_action(BridgeContext& ctx, const SendRequest& request);

}  // namespace bridge
