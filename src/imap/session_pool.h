// The pool of signed-in IMAP sessions: one slot per PoolKey ("{host}:{port}:
// {username}:{security}", host and user name as stored), so an MCP server signs in
// to each account once and reuses the session.
//
// with_pooled_session runs an operation on the slot's session, connecting first
// when the slot is empty. An operation that fails on a reused session (any failure:
// NO, BAD, parse error, broken connection) is run once more on a new session, and
// only that second outcome is reported; a failure on a session just signed in is
// reported at once, and the session is kept for the next call. A failed connect
// leaves the slot empty. A call has its slot to itself from the connect to the
// end without a lock, since the program serves one request at a time and starts no
// threads. The run's BridgeContext holds the one pool.
//
// An operation is any callable `BResult<T>(ImapSession&)` that copies its inputs,
// because it may be started twice:
//
//   auto folders = with_pooled_session(pool, settings, [](ImapSession& s) -> BResult<int> {...});
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "core/bridge_error.h"
#include "imap/imap_client.h"
#include "imap/imap_settings.h"

namespace bridge {

using PoolKey = std::string;
PoolKey pool_key(const ImapSettings& settings);

struct SessionSlot {
  std::optional<ImapSession> session;
};

class SessionPool {
 public:
  using Connector = std::function<BResult<ImapSession>(const ImapSettings&)>;
  using Operation = std::function<BResult<void>(ImapSession&)>;

  explicit SessionPool(Connector connect) : connect_(std::move(connect)) {}

  // The run-at-most-twice rule above, for an operation without a value.
  BResult<void> run(const ImapSettings& settings, const Operation& operation);

 private:
  Connector connect_;
  std::unordered_map<PoolKey, SessionSlot> slots_;
};

template <class F>
std::invoke_result_t<F&, ImapSession&> with_pooled_session(SessionPool& pool, const ImapSettings& settings,
                                                           F&& operation) {
  using R = std::invoke_result_t<F&, ImapSession&>;
  std::optional<R> outcome;
  BResult<void> ran = pool.run(settings, [&](ImapSession& session) -> BResult<void> {
    outcome.emplace(operation(session));
    if (!*outcome) return fail(outcome->error());
    return {};
  });
  if (!ran) return fail(std::move(ran).error());
  return std::move(*outcome);
}

}  // namespace bridge
