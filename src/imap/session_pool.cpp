#include "imap/session_pool.h"

#include "fmt/format.h"

namespace bridge {

PoolKey pool_key(const ImapSettings& settings) {
  return fmt::format("{}:{}:{}:{}", settings.host, settings.port, settings.username,
                     imap_security_name(settings.security));
}

std::shared_ptr<SessionSlot> SessionPool::slot(const PoolKey& key) {
  std::lock_guard guard(mutex_);
  auto& slot = slots_[key];
  if (!slot) slot = std::make_shared<SessionSlot>();
  return slot;
}

BResult<void> SessionPool::run(const ImapSettings& settings, const Operation& operation) {
  std::shared_ptr<SessionSlot> held = slot(pool_key(settings));
  std::lock_guard guard(held->lock);
  if (held->session) {
    auto first = operation(*held->session);
    if (first) return first;
    // Stale or left in a bad state: drop it (closing the connection) and start over.
    held->session.reset();
  }
  TRY(ImapSession fresh, connect_(settings));
  held->session.emplace(std::move(fresh));
  return operation(*held->session);
}

}  // namespace bridge
