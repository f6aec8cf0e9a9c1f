#include "imap/session_pool.h"

#include "fmt/format.h"

namespace bridge {

PoolKey pool_key(const ImapSettings& settings) {
  return fmt::format("{}:{}:{}:{}", settings.host, settings.port, settings.username,
                     imap_security_name(settings.security));
}

BResult<void> SessionPool::run(const ImapSettings& settings, const Operation& operation) {
  // A map node stays where it is while others are added.
  SessionSlot& held = slots_[pool_key(settings)];
  if (held.session) {
    auto first = operation(*held.session);
    if (first) return first;
    // Stale or left in a bad state: drop it (closing the connection) and start over.
    held.session.reset();
  }
  TRY(ImapSession fresh, connect_(settings));
  held.session.emplace(std::move(fresh));
  return operation(*held.session);
}

}  // namespace bridge
