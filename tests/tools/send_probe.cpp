// Test driver for the delivery code until the send command exists: reads one
// JSON document on stdin, delivers (or only builds) the message, prints the
// outcome as one JSON line: {"ok":true,"messageId":...,"bytes":...} or
// {"ok":false,"error":"..."}.
//
// Input: {"mode": "smtp" | "resend" | "build",
//         "account": {"email", "smtp_mode", "smtp_host", "smtp_port",
//                     "smtp_security", "smtp_username"},
//         "credentials": {"smtp", "resend"},
//         "xoauth2_token": "...",      (SMTP: sign in with XOAUTH2 and this token)
//         "step_timeout": seconds,     (SMTP: replaces the 60 s per step)
//         "message": {"from", "to", "cc", "bcc", "subject", "html", "text",
//                     "reply_to", "attachments": [paths]}}
#include <iostream>
#include <iterator>

#include "core/json.h"
#include "send/body.h"
#include "send/outgoing_message.h"
#include "send/resend_delivery.h"
#include "send/smtp_delivery.h"

using namespace bridge;

namespace {

std::optional<std::string> opt_text(const json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<std::string>();
}

std::vector<std::string> texts(const json& j, const char* key) {
  return j.contains(key) ? j[key].get<std::vector<std::string>>() : std::vector<std::string>{};
}

json outcome(const Result<json>& r) {
  if (!r) return {{"ok", false}, {"error", r.error()}};
  json out = *r;
  out["ok"] = true;
  return out;
}

Result<json> run(const json& in) {
  const json& a = in.at("account");
  Account account;
  account.email = a.at("email").get<std::string>();
  account.smtp_mode = a.value("smtp_mode", "smtp");
  account.smtp_host = opt_text(a, "smtp_host");
  if (a.contains("smtp_port") && !a["smtp_port"].is_null())
    account.smtp_port = a["smtp_port"].get<uint16_t>();
  account.smtp_security = opt_text(a, "smtp_security");
  account.smtp_username = opt_text(a, "smtp_username");
  Credentials credentials;
  if (in.contains("credentials")) {
    credentials.smtp = opt_text(in["credentials"], "smtp");
    credentials.resend = opt_text(in["credentials"], "resend");
  }

  const json& m = in.at("message");
  OutgoingMessage message;
  message.from = m.at("from").get<std::string>();
  message.to = texts(m, "to");
  message.cc = texts(m, "cc");
  message.bcc = texts(m, "bcc");
  message.subject = m.value("subject", "");
  message.html = opt_text(m, "html");
  message.text = opt_text(m, "text");
  message.reply_to = opt_text(m, "reply_to");
  TRY(message.attachments, collect_attachments(texts(m, "attachments")));

  std::string mode = in.value("mode", "smtp");
  if (mode == "build") {
    TRY(auto built, with_text(build_outgoing_message(message)));
    return json{{"bytes", built.bytes},
                {"envelope", {{"sender", built.envelope.sender},
                              {"recipients", built.envelope.recipients}}}};
  }
  if (mode == "resend") {
    TRY(auto sent, deliver_resend(account, credentials, message));
    return json{{"messageId", sent.id ? json(*sent.id) : json(nullptr)}};
  }
  TRY(auto settings, smtp_account_settings(account, credentials));
  if (in.contains("step_timeout")) settings.server.step_timeout_seconds = in["step_timeout"];
  SmtpAuth auth{SmtpAuth::Mechanism::Password, settings.secret};
  if (in.contains("xoauth2_token"))
    auth = {SmtpAuth::Mechanism::XOAuth2, in["xoauth2_token"].get<std::string>()};
  TRY(auto sent, with_text(deliver_smtp(settings.server, auth, message)));
  return json{{"messageId", sent.provider_message_id ? json(*sent.provider_message_id)
                                                     : json(nullptr)},
              {"bytes", sent.bytes}};
}

}  // namespace

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Result<json> r = fail("unreadable input");
  try {
    r = run(json::parse(input));
  } catch (const json::exception& e) {
    r = fail(std::string("bad input: ") + e.what());
  }
  std::cout << dump_compact(outcome(r)) << "\n";
  return r ? 0 : 1;
}
