// Connecting and signing in to an account's IMAP server, under the sign-in gate:
//
//   1. the gate is asked; a refusal returns at once, nothing sent or recorded;
//   2. within one time limit (60 s): TCP connect, TLS (at once, or after STARTTLS,
//      which is sent without waiting for the greeting), then LOGIN with the password
//      or AUTHENTICATE XOAUTH2 with an access token; past the limit the attempt is
//      dropped with the Imap error "login: no answer from {host} in time";
//   3. the outcome is recorded with the gate.
//
// Sign-ins to a server that has not answered yet must run one at a time. They do
// without a lock: the program serves one request at a time and starts no threads.
//
// Errors (BridgeError): Config "Plain IMAP is not supported — choose SSL or STARTTLS";
// Io for name resolution and TCP; Tls when no TLS configuration can be built; Imap
// "tls handshake: {}", "starttls: {}", "greeting: connection closed", "greeting: {}",
// "login: {}" (a NO to LOGIN reads "login: no response: ..." and has the cause
// LoginRefused), "login (provider): {}";
// the token source's own errors (Auth, Config, Http).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/bridge_error.h"
#include "imap/imap_client.h"
#include "imap/imap_settings.h"
#include "imap/sign_in_gate.h"

namespace bridge {

// How a sign-in proves itself. Nothing: the secret is a password, sign in with LOGIN.
// A token: sign in with XOAUTH2. An error ends the attempt before anything is sent
// (the provider host rule, a failed token refresh).
using SignInTokenSource = std::function<BResult<std::optional<std::string>>(const ImapSettings&)>;

struct ConnectOptions {
  // The limit over connect, TLS, STARTTLS, the token and the sign-in.
  std::chrono::milliseconds limit{60000};
  // The run's own reads provider credentials (app/); left empty, every secret is a password.
  SignInTokenSource token_source;
  // Each wait of a signed-in session for the server is limited to this.
  std::chrono::milliseconds session_idle_limit{300000};
};

// The gate is consulted and informed (the run's own, or a test's).
BResult<ImapSession> imap_connect(const ImapSettings& settings, SignInGate& gate,
                                  const ConnectOptions& options);

// TLS over the client's connection with the host as the server name. Errors: Tls
// when the configuration cannot be built, Imap "tls handshake: {}" otherwise.
BResult<void> imap_tls_connect(ImapClient& client, const std::string& host);

// Signs the client in: with the password by LOGIN, or by XOAUTH2 when the token
// source gives an access token for the settings (reading the greeting first unless
// it was consumed already).
BResult<void> imap_oauth_sign_in(ImapClient& client, const ImapSettings& settings, bool greeting_consumed,
                                 const SignInTokenSource& token_source);

}  // namespace bridge
