#include "imap/imap_connect.h"

#include "fmt/format.h"

namespace bridge {
namespace {

BridgeError step_error(std::string_view step, const ImapError& e) {
  return BridgeError::imap(fmt::format("{}: {}", step, e.text()));
}

// A NO to LOGIN is the server refusing the password: the sign-in gate acts on that.
BridgeError login_error(const ImapError& e) {
  BridgeError error = step_error("login", e);
  // Only a NO gets the cause; a BAD, a timeout or a lost connection keeps the plain "login: ..."
  // error.
  if (e.kind == ImapError::Kind::No) return std::move(error).because(BridgeError::Cause::LoginRefused);
  return error;
}

// Step 2: everything that runs under the time limit.
BResult<ImapSession> attempt(const ImapSettings& settings, const ConnectOptions& options, Deadline deadline) {
  if (settings.security == ImapSecurity::None)
    return fail(BridgeError::config("Plain IMAP is not supported — choose SSL or STARTTLS"));
  if (auto ready = NetStream::prepare_tls(); !ready) return fail(BridgeError::tls(ready.error().text));
  auto stream = NetStream::connect(settings.host, settings.port, deadline);
  if (!stream) return fail(BridgeError::io(stream.error().text));
  ImapClient client(std::move(*stream));
  client.set_deadline(deadline);
  bool greeting_consumed = false;
  if (settings.security == ImapSecurity::StartTls) {
    auto started = client.starttls();
    if (!started) return fail(step_error("starttls", started.error()));
    greeting_consumed = true;
  }
  TRY_STATUS(imap_tls_connect(client, settings.host));
  TRY_STATUS(imap_oauth_sign_in(client, settings, greeting_consumed, options.token_source));
  return client;
}

}  // namespace

BResult<void> imap_tls_connect(ImapClient& client, const std::string& host) {
  auto upgraded = client.upgrade_tls(host);
  if (upgraded) return {};
  client.close();
  const NetError& e = upgraded.error();
  if (e.kind == NetError::Kind::TlsSetup) return fail(BridgeError::tls(e.text));
  return fail(BridgeError::imap("tls handshake: " + e.text));
}

BResult<void> imap_oauth_sign_in(ImapClient& client, const ImapSettings& settings, bool greeting_consumed,
                                 const SignInTokenSource& token_source) {
  std::optional<std::string> token;
  if (token_source) {
    TRY(auto t, token_source(settings));
    token = std::move(t);
  }
  if (!token) {
    // LOGIN right away: the greeting is among the untagged lines passed over.
    auto signed_in = client.login(settings.username, settings.secret);
    if (!signed_in) return fail(login_error(signed_in.error()));
    return {};
  }
  // After STARTTLS the greeting has already been read, and waiting for another would block until
  // the deadline.
  if (!greeting_consumed) {
    auto greeting = client.read_response();
    if (!greeting) {
      const ImapError& e = greeting.error();
      if (e.kind == ImapError::Kind::ConnectionLost) return fail(BridgeError::imap("greeting: connection closed"));
      // An Io error loses its "io: " prefix here, so a timeout reads "greeting: timed out".
      return fail(BridgeError::imap("greeting: " + (e.kind == ImapError::Kind::Io ? e.detail : e.text())));
    }
  }
  auto signed_in = client.authenticate_xoauth2(settings.username, *token);
  if (!signed_in) return fail(step_error("login (provider)", signed_in.error()));
  return {};
}

BResult<ImapSession> imap_connect(const ImapSettings& settings, SignInGate& gate,
                                  const ConnectOptions& options) {
  SignInKeys keys = sign_in_keys(settings);
  TRY_STATUS(gate.check(keys, SignInGate::Clock::now()));

  Deadline deadline = Deadline::after(options.limit);
  auto outcome = attempt(settings, options, deadline);
  // Once the deadline has passed, the step's own error, such as "login: io: timed out", is
  // replaced before the gate sees it; a success is kept even then.
  if (!outcome && deadline.expired())
    outcome = fail(BridgeError::imap(fmt::format("login: no answer from {} in time", settings.host)));
  gate.record(keys, classify_sign_in(outcome ? nullptr : &outcome.error()), SignInGate::Clock::now());
  if (!outcome) return outcome;
  // The attempt's deadline is a fixed moment: left in place, it would fail the session's waits
  // once it had passed.
  outcome->set_deadline(Deadline::never());
  outcome->set_idle_limit(options.session_idle_limit);
  return outcome;
}

}  // namespace bridge
