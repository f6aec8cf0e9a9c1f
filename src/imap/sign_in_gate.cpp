/*
 * Decides from the outcomes of earlier sign-ins whether a new one may be tried. sign_in_keys turns
 * the settings into a server key and a login key; check looks both up, and record files a
 * classified outcome under the same keys. check changes nothing: it compares stored times with the
 * caller's clock, so expired entries stay in the maps but no longer hold anything back.
 */
#include "imap/sign_in_gate.h"

#include <algorithm>

#include "core/siphash.h"
#include "core/text.h"
#include "fmt/format.h"

namespace bridge {
namespace {

using std::chrono::seconds;

constexpr seconds kRefusedLoginWait{1800};
constexpr seconds kRefusalWindow{600};
constexpr uint64_t kFirstBlockSeconds = 1800;
constexpr uint64_t kLongestBlockSeconds = 14400;

uint64_t block_seconds(uint32_t earlier_blocks) {
  // The shift count is capped first, since shifting 64 bits by 64 or more is undefined. With 0, 1,
  // 2 and 3 earlier blocks this gives 1800, 3600, 7200 and 14400 s; further ones stay at 14400.
  return std::min(kFirstBlockSeconds << std::min<uint32_t>(earlier_blocks, 8), kLongestBlockSeconds);
}

}  // namespace

std::string secret_fingerprint(std::string_view secret) {
  std::string bytes(secret);
  bytes += '\xff';
  return fmt::format("{:x}", siphash13(bytes));
}

SignInKeys sign_in_keys(const ImapSettings& settings) {
  SignInKeys keys;
  keys.server = lower_trimmed(settings.host);
  keys.login = fmt::format("{}@{}#{}", lower_trimmed(settings.username), keys.server,
                           secret_fingerprint(settings.secret));
  return keys;
}

std::string login_key_account_part(std::string_view login_key) {
  return std::string(login_key.substr(0, login_key.find('#')));
}

SignInOutcome classify_sign_in(const BridgeError* error) {
  if (!error) return SignInOutcome::Success;
  if (error->cause == BridgeError::Cause::LoginRefused) return SignInOutcome::Refusal;
  return SignInOutcome::OtherFailure;
}

uint64_t minutes_left(SignInGate::Clock::duration left) {
  auto secs = std::chrono::duration_cast<seconds>(left).count();
  if (secs < 0) secs = 0;
  // Adding 59 rounds up: 61 s gives 120 / 60 = 2. Less than a second left was cut to 0 s above,
  // and the final max turns that into 1.
  uint64_t minutes = (static_cast<uint64_t>(secs) + 59) / 60;
  return std::max<uint64_t>(minutes, 1);
}

BResult<void> SignInGate::check(const SignInKeys& keys, Clock::time_point now) const {
  if (auto b = server_blocks_.find(keys.server); b != server_blocks_.end() && b->second.until > now)
    return fail(BridgeError::imap(fmt::format("login: {} turned down several sign-ins; trying again in {} min",
                                              keys.server, minutes_left(b->second.until - now))));
  if (auto r = refused_logins_.find(keys.login); r != refused_logins_.end() && r->second > now)
    return fail(BridgeError::imap(
        fmt::format("login: password refused; trying again in {} min", minutes_left(r->second - now))));
  return {};
}

bool SignInGate::server_is_settled(const std::string& server) const {
  return settled_hosts_.count(server) > 0;
}

void SignInGate::record(const SignInKeys& keys, SignInOutcome outcome, Clock::time_point now) {
  std::string account = login_key_account_part(keys.login);
  switch (outcome) {
    case SignInOutcome::Success: {
      refused_logins_.erase(keys.login);
      if (auto r = recent_refusals_.find(keys.server); r != recent_refusals_.end()) r->second.erase(account);
      // Erasing the block drops its count too, so the next block starts again at 1800 s.
      server_blocks_.erase(keys.server);
      settled_hosts_.insert(keys.server);
      break;
    }
    case SignInOutcome::OtherFailure:
      settled_hosts_.insert(keys.server);
      break;
    case SignInOutcome::Refusal: {
      settled_hosts_.erase(keys.server);
      refused_logins_[keys.login] = now + kRefusedLoginWait;
      auto& recent = recent_refusals_[keys.server];
      std::erase_if(recent, [&](const auto& entry) {
        return std::chrono::duration_cast<seconds>(now - entry.second) >= kRefusalWindow;
      });
      // Keyed by account without the fingerprint, so several wrong passwords of one user count
      // once; a second account refused within 600 s blocks the server.
      recent[account] = now;
      if (recent.size() >= 2) {
        recent.clear();
        uint32_t n = 0;
        // An expired block is still in the map, and its count makes the new one longer.
        if (auto b = server_blocks_.find(keys.server); b != server_blocks_.end()) n = b->second.count;
        server_blocks_[keys.server] = Block{now + seconds(block_seconds(n)), n + 1};
      }
      break;
    }
  }
}

}  // namespace bridge
