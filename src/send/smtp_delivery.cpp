#include "send/smtp_delivery.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/callback_guard.h"
#include "core/sasl.h"
#include "fmt/format.h"
#include "net/curl_api.h"
#include "net/trust_store.h"

namespace bridge {
namespace {

// One complete server reply: its code and the text of each line.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;
};

// What the callbacks see of the conversation. Commands are inspected only by
// their verb; credentials that pass through are never kept.
struct Conversation {
  std::vector<Reply> replies;
  Reply partial;
  bool authenticated_attempted = false;
  bool mail_without_auth = false;
  std::optional<size_t> data_sent_at;  // replies.size() when DATA went out
  CallbackGuard guard;                 // shared by every callback of the transfer
};

// Also called from curl_easy_cleanup, for QUIT's reply.
size_t on_reply_line(char* data, size_t size, size_t count, void* user) noexcept {
  auto* c = static_cast<Conversation*>(user);
  return c->guard.run(CURL_WRITEFUNC_ERROR, [&]() -> size_t {
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))) {
      c->partial.code = std::atoi(line.substr(0, 3).c_str());
      c->partial.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() == 3 || line[3] != '-') {
        c->replies.push_back(std::move(c->partial));
        c->partial = Reply{};
        // Stop before any recipient is announced when sign-in never happened.
        if (c->mail_without_auth) return 0;
      }
    }
    return n;
  });
}

// A debug callback must return 0: a failure here is only kept, and the guard then
// stops the transfer at the next reply line or read.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* c = static_cast<Conversation*>(user);
  return c->guard.run(0, [&] {
    std::string_view command(data, size);
    auto starts = [&](std::string_view verb) {
      return command.size() >= verb.size() && strncasecmp(command.data(), verb.data(), verb.size()) == 0;
    };
    if (starts("AUTH ")) c->authenticated_attempted = true;
    if (starts("MAIL FROM:") && !c->authenticated_attempted) c->mail_without_auth = true;
    if (starts("DATA")) c->data_sent_at = c->replies.size();
    return 0;
  });
}

struct Upload {
  const std::string* bytes;
  CallbackGuard* guard;  // the conversation's
  size_t offset = 0;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto* u = static_cast<Upload*>(user);
  return u->guard->run(CURL_READFUNC_ABORT, [&] {
    size_t n = std::min(size * count, u->bytes->size() - u->offset);
    std::memcpy(buffer, u->bytes->data() + u->offset, n);
    u->offset += n;
    return n;
  });
}

std::string reply_text(const Reply& r) {
  // Code 550 with the lines "No such user" and "Check the address" reads "550 No such user / Check
  // the address".
  std::string out = std::to_string(r.code);
  for (size_t i = 0; i < r.lines.size(); ++i) out += (i ? " / " : " ") + r.lines[i];
  return out;
}

std::string failure_description(const CurlApi& api, CURLcode rc, const char* errbuf,
                                const Conversation& c, const SmtpServer& server,
                                const SmtpAuth& auth) {
  if (c.mail_without_auth)
    return fmt::format("{}:{} offers none of the authentication mechanisms {}", server.host,
                       server.port,
                       auth.mechanism == SmtpAuth::Mechanism::XOAuth2 ? "XOAUTH2" : "PLAIN, LOGIN");
  std::string desc = errbuf[0] ? errbuf : api.easy_strerror(rc);
  while (!desc.empty() && (desc.back() == '\n' || desc.back() == '\r')) desc.pop_back();
  // The refusal, not a later QUIT's answer.
  for (auto r = c.replies.rbegin(); r != c.replies.rend(); ++r)
    if (r->code >= 400) {
      desc += fmt::format(" (server replied: {})", reply_text(*r));
      break;
    }
  return desc;
}

using UrlPtr = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// The server's address, built part by part so that the stored host stays a host.
// The path names the EHLO domain: the IPv4 loopback address literal.
Result<UrlPtr> smtp_url(const CurlApi& api, const SmtpServer& s) {
  UrlPtr url(api.url(), api.url_cleanup);
  if (!url) return fail("the SMTP address could not be built");
  bool ipv6 = s.host.find(':') != std::string::npos;
  std::string host = ipv6 ? fmt::format("[{}]", s.host) : s.host;
  std::string port = std::to_string(s.port);
  if (api.url_set(url.get(), CURLUPART_SCHEME, s.security == SmtpSecurity::Ssl ? "smtps" : "smtp",
                  0) != CURLUE_OK ||
      api.url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      api.url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      api.url_set(url.get(), CURLUPART_PATH, "/%5B127.0.0.1%5D", 0) != CURLUE_OK)
    return fail(fmt::format("{} is not a host name or address", s.host));
  return url;
}

// The step a failure before the conversation is named after: preparing TLS, or
// for a plain connection the send itself.
const char* preparing_step(SmtpSecurity security) {
  return security == SmtpSecurity::Ssl        ? "relay"
         : security == SmtpSecurity::StartTls ? "starttls relay"
                                              : "send";
}

}  // namespace

SmtpSecurity parse_smtp_security(std::string_view text) {
  if (text == "ssl") return SmtpSecurity::Ssl;
  if (text == "none") return SmtpSecurity::Plain;
  // An unknown or differently cased text such as "SSL" ends here, so a misspelt setting does not
  // turn encryption off.
  return SmtpSecurity::StartTls;
}

Result<SmtpAccountSettings> smtp_account_settings(const Account& account,
                                                  const Credentials& credentials) {
  // These checks come before the optionals are read below, and the first missing value decides the
  // error.
  if (!account.smtp_host) return fail(fmt::format("SMTP host missing for {}", account.email));
  if (!account.smtp_port) return fail(fmt::format("SMTP port missing for {}", account.email));
  if (!credentials.smtp)
    return fail(fmt::format("no SMTP password stored for {}", account.email));
  SmtpAccountSettings out;
  out.server.host = *account.smtp_host;
  out.server.port = *account.smtp_port;
  out.server.security = parse_smtp_security(account.smtp_security.value_or("starttls"));
  out.server.username = smtp_login_name(account);
  out.secret = *credentials.smtp;
  return out;
}

BResult<std::optional<std::string>> smtp_send(const SmtpServer& server, const SmtpAuth& auth,
                                              const BuiltMessage& message) {
  auto api = curl_api();
  if (!api)
    return fail(BridgeError::smtp(fmt::format("{}: {}", preparing_step(server.security), api.error())));
  return smtp_send(server, auth, message, **api);
}

BResult<std::optional<std::string>> smtp_send(const SmtpServer& server, const SmtpAuth& auth,
                                              const BuiltMessage& message, const CurlApi& api) {
  auto not_prepared = [&](const std::string& why) {
    return fail(BridgeError::smtp(fmt::format("{}: {}", preparing_step(server.security), why)));
  };
  Conversation conversation;
  Upload upload{&message.bytes, &conversation.guard};
  curl_slist* rcpt = nullptr;
  for (const auto& r : message.envelope.recipients)
    rcpt = api.slist_append(rcpt, fmt::format("<{}>", r).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt_guard(rcpt, api.slist_free_all);
  // Declared after the state its callbacks use: cleanup may still read replies (QUIT).
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return not_prepared("the SMTP client could not be created");
  CURL* h = curl.get();
  auto url = smtp_url(api, server);
  if (!url) return fail(BridgeError::smtp(fmt::format("send: {}", url.error())));
  std::string mail_from = fmt::format("<{}>", message.envelope.sender);
  api.set(h, CURLOPT_CURLU, url->get());
  // An option refused here would weaken the connection: nothing is sent then.
  long use_ssl = server.security == SmtpSecurity::Plain ? CURLUSESSL_NONE : CURLUSESSL_ALL;
  if (auto safe = set_required(api, h, {{BRIDGE_CURLOPT(PROTOCOLS_STR), "smtp,smtps"},
                                        {BRIDGE_CURLOPT(USE_SSL), use_ssl},
                                        {BRIDGE_CURLOPT(SSL_VERIFYPEER), 1L},
                                        {BRIDGE_CURLOPT(SSL_VERIFYHOST), 2L},
                                        {BRIDGE_CURLOPT(SSLVERSION), CURL_SSLVERSION_TLSv1_2}});
      !safe)
    return not_prepared(safe.error());
  if (auto trusted = trust_system_roots(api, h, trusted_locations()); !trusted)
    return not_prepared(trusted.error());
  // libcurl sends the secret base64-encoded as the mechanism has it; a refusal
  // may quote that line, so each form is a secret of the request.
  api.set(h, CURLOPT_USERNAME, server.username.c_str());
  if (auth.mechanism == SmtpAuth::Mechanism::XOAuth2) {
    api.set(h, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    api.set(h, CURLOPT_XOAUTH2_BEARER, auth.secret.c_str());
    api.set(h, CURLOPT_SASL_IR, 1L);
    note_sign_in_secret(SaslMechanism::XOAuth2, server.username, auth.secret);
  } else {
    // libcurl tries PLAIN before LOGIN among those the server announces.
    api.set(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    api.set(h, CURLOPT_PASSWORD, auth.secret.c_str());
    note_sign_in_secret(SaslMechanism::Plain, server.username, auth.secret);
    note_sign_in_secret(SaslMechanism::Login, server.username, auth.secret);
  }
  api.set(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  api.set(h, CURLOPT_MAIL_RCPT, rcpt);
  api.set(h, CURLOPT_UPLOAD, 1L);
  api.set(h, CURLOPT_READFUNCTION, on_read);
  api.set(h, CURLOPT_READDATA, &upload);
  api.set(h, CURLOPT_INFILESIZE_LARGE, message.bytes.size());
  // Connect, TLS, greeting, EHLO, STARTTLS and sign-in form the connect phase.
  api.set(h, CURLOPT_CONNECTTIMEOUT, server.step_timeout_seconds);
  api.set(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, server.step_timeout_seconds);
  api.set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.set(h, CURLOPT_LOW_SPEED_TIME, server.step_timeout_seconds);
  api.set(h, CURLOPT_NOSIGNAL, 1L);
  api.set(h, CURLOPT_HEADERFUNCTION, on_reply_line);
  api.set(h, CURLOPT_HEADERDATA, &conversation);
  api.set(h, CURLOPT_DEBUGFUNCTION, on_debug);
  api.set(h, CURLOPT_DEBUGDATA, &conversation);
  api.set(h, CURLOPT_VERBOSE, 1L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  api.set(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = api.easy_perform(h);
  if (conversation.guard.failed())
    return fail(BridgeError::smtp(fmt::format("send: {}", conversation.guard.error_text())));
  if (rc != CURLE_OK || conversation.mail_without_auth)
    return fail(BridgeError::smtp(
        fmt::format("send: {}", failure_description(api, rc, errbuf, conversation, server, auth))));

  // The final reply follows the 354 that answered DATA.
  std::optional<std::string> id;
  if (conversation.data_sent_at && *conversation.data_sent_at + 1 < conversation.replies.size()) {
    const Reply& final_reply = conversation.replies[*conversation.data_sent_at + 1];
    if (!final_reply.lines.empty() && !final_reply.lines.front().empty())
      id = final_reply.lines.front();
  }
  return id;
}

BResult<SmtpDelivered> deliver_smtp(const SmtpServer& server, const SmtpAuth& auth,
                                    const OutgoingMessage& message) {
  // A message that cannot be built fails here, before any connection is opened.
  TRY(auto built, build_outgoing_message(message));
  TRY(auto id, smtp_send(server, auth, built));
  // The bytes may be moved only now, because the upload reads them in place during smtp_send.
  return SmtpDelivered{std::move(id), std::move(built.bytes)};
}

}  // namespace bridge
