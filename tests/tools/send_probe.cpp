// Test driver for SMTP and Resend delivery with waits shorter than the 60 s the
// program uses, so the end-to-end tests can show a stalled server timing out.
// Reads one JSON document on stdin, prints one JSON line:
// {"ok":true,"messageId":...} or {"ok":false,"error":"..."}.
//
// Input: {"account": {"email", "smtp_host", "smtp_port", "smtp_security", "smtp_username"},
//         "credentials": {"smtp"},
//         "step_timeout": seconds,
//         "message": {"from", "to", "subject", "text"}}
// or, for Resend (base URL from PARVEL_BRIDGE_RESEND_BASE_URL):
//        {"account": {"email"}, "credentials": {"resend"},
//         "resend_waits": {"connect", "stall"}, "message": {...}}
#include <iostream>
#include <iterator>

#include "core/json.h"
#include "send/outgoing_message.h"
#include "send/resend_delivery.h"
#include "send/smtp_delivery.h"

using namespace bridge;

namespace {

std::optional<std::string> opt_text(const json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<std::string>();
}

Result<json> run(const json& in) {
  const json& a = in.at("account");
  Account account;
  account.email = a.at("email").get<std::string>();
  account.smtp_host = opt_text(a, "smtp_host");
  if (a.contains("smtp_port")) account.smtp_port = a.at("smtp_port").get<uint16_t>();
  account.smtp_security = opt_text(a, "smtp_security");
  account.smtp_username = opt_text(a, "smtp_username");
  Credentials credentials;
  credentials.smtp = opt_text(in.at("credentials"), "smtp");

  const json& m = in.at("message");
  OutgoingMessage message;
  message.from = m.at("from").get<std::string>();
  message.to = m.at("to").get<std::vector<std::string>>();
  message.subject = m.at("subject").get<std::string>();
  message.text = opt_text(m, "text");

  if (in.contains("resend_waits")) {
    credentials.resend = opt_text(in.at("credentials"), "resend");
    const json& w = in.at("resend_waits");
    ResendWaits waits{w.at("connect").get<long>(), w.at("stall").get<long>()};
    TRY(auto sent, deliver_resend(account, credentials, message, waits));
    return json{{"messageId", sent.id ? json(*sent.id) : json(nullptr)}};
  }
  TRY(auto settings, smtp_account_settings(account, credentials));
  settings.server.step_timeout_seconds = in.at("step_timeout").get<long>();
  SmtpAuth auth{SmtpAuth::Mechanism::Password, settings.secret};
  TRY(auto sent, with_text(deliver_smtp(settings.server, auth, message)));
  return json{{"messageId", sent.provider_message_id ? json(*sent.provider_message_id)
                                                     : json(nullptr)}};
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
  json out = r ? *r : json{{"error", r.error()}};
  out["ok"] = r.ok();
  std::cout << dump_compact(out) << "\n";
  return r ? 0 : 1;
}
