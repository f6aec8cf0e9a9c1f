/*
 * Files a message through the session pool: pooled_append builds the flags text and an op owning
 * all its inputs, and the pool calls that op with a session.
 */
#include "mailbox/append.h"

#include "fmt/format.h"
#include "fmt/ranges.h"

namespace bridge {

BResult<void> AppendOp::operator()(ImapSession& session) const {
  std::optional<std::string_view> flags_text;
  // A view into the op's own flags, which this const call leaves intact for a second run.
  if (flags) flags_text = *flags;
  auto appended = session.append(folder, flags_text, message);
  if (!appended)
    return fail(BridgeError::imap(fmt::format("append to {}: {}", folder, appended.error().text())));
  return {};
}

AppendOp new_append_op(std::string folder, std::optional<std::string> flags, std::string message) {
  return AppendOp{std::move(folder), std::move(flags), std::move(message)};
}

BResult<void> pooled_append(SessionPool& pool, const ImapSettings& settings,
                            std::string_view folder, std::string_view message,
                            const std::vector<std::string>& flags) {
  std::optional<std::string> flags_text;
  // Two flags \Seen and \Flagged become "(\Seen \Flagged)"; an empty list leaves the optional
  // unset instead of giving "()".
  if (!flags.empty()) flags_text = fmt::format("({})", fmt::join(flags, " "));
  return with_pooled_session(pool, settings,
                             new_append_op(std::string(folder), std::move(flags_text),
                                           std::string(message)));
}

}  // namespace bridge
