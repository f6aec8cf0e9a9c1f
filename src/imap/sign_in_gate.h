// The sign-in gate: keeps a refused password from being tried again for 30
// minutes, and keeps away from a server that refused several accounts lately
// (1800 s, then 3600, 7200 and at most 14400 s for each further block). It also
// knows which servers have answered a sign-in, so that first sign-ins to a
// server can queue one at a time. In memory only: the run's BridgeContext holds
// the one gate. Unlocked, since the program serves one request at a time and
// starts no threads.
//
// The gate takes the monotonic time from its caller, so tests can move the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/bridge_error.h"
#include "imap/imap_settings.h"

namespace bridge {

// The keys of one sign-in attempt.
struct SignInKeys {
  std::string server;  // the host, trimmed and lower-cased (Unicode)
  std::string login;   // "{user}@{server}#{fingerprint}", the user trimmed and lower-cased
};

// SipHash-1-3 (keys zero) of the secret's bytes and then the byte 0xFF, in
// lower-case hexadecimal without leading zeros.
std::string secret_fingerprint(std::string_view secret);
SignInKeys sign_in_keys(const ImapSettings& settings);
// The login key up to its first "#": "{user}@{server}", shared by all passwords of a user.
std::string login_key_account_part(std::string_view login_key);

enum class SignInOutcome {
  Refusal,       // the server answered NO to LOGIN
  Success,
  OtherFailure,  // anything else, a NO to AUTHENTICATE XOAUTH2 included
};

// A refusal is an error with the cause LoginRefused (imap_connect gives it to a
// NO to LOGIN); its text plays no part.
SignInOutcome classify_sign_in(const BridgeError* error);

class SignInGate {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing when a sign-in may go ahead, else the Imap error "login: {}" with
  // "{server} turned down several sign-ins; trying again in {} min" or
  // "password refused; trying again in {} min".
  BResult<void> check(const SignInKeys& keys, Clock::time_point now) const;
  bool server_is_settled(const std::string& server) const;
  void record(const SignInKeys& keys, SignInOutcome outcome, Clock::time_point now);

 private:
  struct Block {
    Clock::time_point until;
    uint32_t count = 0;
  };
  std::map<std::string, Clock::time_point> refused_logins_;
  std::map<std::string, std::map<std::string, Clock::time_point>> recent_refusals_;
  std::map<std::string, Block> server_blocks_;
  std::set<std::string> settled_hosts_;
};

// The minutes shown for a wait: whole seconds left, divided by 60 and rounded up, at least 1.
uint64_t minutes_left(SignInGate::Clock::duration left);

}  // namespace bridge
