// Delivery through the account's own SMTP server (libcurl's SMTP client).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "secrets/credentials.h"
#include "send/outgoing_message.h"
#include "store/account.h"

namespace bridge {

struct CurlApi;

enum class SmtpSecurity { Ssl, StartTls, Plain };

// Exactly "ssl": implicit TLS; exactly "none": no TLS; anything else: STARTTLS, required.
SmtpSecurity parse_smtp_security(std::string_view text);

// Where and as whom one delivery signs in. The port is used in every mode.
struct SmtpServer {
  std::string host;
  uint16_t port = 0;
  SmtpSecurity security = SmtpSecurity::StartTls;
  std::string username;
  long step_timeout_seconds = 60;  // connect phase, each reply, and upload stalls
};

// The account's server and its stored SMTP secret (a password or a provider
// credential text). Fails, without prefix, with "SMTP host missing for {}",
// "SMTP port missing for {}" or "no SMTP password stored for {}".
struct SmtpAccountSettings {
  SmtpServer server;
  std::string secret;
};
Result<SmtpAccountSettings> smtp_account_settings(const Account& account,
                                                  const Credentials& credentials);

// How to authenticate: a password with PLAIN (preferred) or LOGIN, whichever the
// server announces first; or an OAuth access token with XOAUTH2 only.
struct SmtpAuth {
  enum class Mechanism { Password, XOAuth2 };
  Mechanism mechanism = Mechanism::Password;
  std::string secret;
};

struct SmtpDelivered {
  std::optional<std::string> provider_message_id;  // first text line of the final reply
  std::string bytes;                               // the formatted message, for the Sent copy
};

// Sends a built message: EHLO [127.0.0.1], TLS as the mode requires (certificate
// and host name verified against the certificates of net/trust_store.h),
// authentication, the envelope, the data. A server that offers none of the
// mechanisms is refused before MAIL. Errors: Smtp "send: {}" naming the server's
// reply when there is one; before any connection, "relay: {}" ("starttls relay: {}",
// "send: {}" for a plain connection) when libcurl cannot be loaded or refuses an
// option that keeps the connection safe.
BResult<std::optional<std::string>> smtp_send(const SmtpServer& server, const SmtpAuth& auth,
                                              const BuiltMessage& message);
// The same through the given table of libcurl's functions.
BResult<std::optional<std::string>> smtp_send(const SmtpServer& server, const SmtpAuth& auth,
                                              const BuiltMessage& message, const CurlApi& api);

// build_outgoing_message, then smtp_send; the bytes are kept for the Sent copy.
BResult<SmtpDelivered> deliver_smtp(const SmtpServer& server, const SmtpAuth& auth,
                                    const OutgoingMessage& message);

}  // namespace bridge
