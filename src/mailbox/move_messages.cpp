/*
 * Moves messages between folders and reports the fate of each uid from what the source folder
 * still holds, not from the command's answer alone. Both actions share a start (account, settings,
 * uids, folder list), resolve their folders against that list, and then meet in one function that
 * fetches summaries and either describes the move or performs it. The move itself runs on a single
 * session: check presence, move or copy, check again. The two checks sort the uids into missing,
 * moved and remaining, and the JSON builders turn missing and remaining into failures with a
 * reason.
 */
#include "mailbox/move_messages.h"

#include <algorithm>
#include <map>

#include "fmt/format.h"
#include "core/text.h"
#include "imap/session_pool.h"
#include "mailbox/imap_account.h"
#include "mailbox/search_text.h"
#include "mailbox/summary_fetch.h"
#include "store/selectors.h"

namespace bridge {
namespace {

bool contains(const std::vector<uint32_t>& list, uint32_t uid) {
  return std::find(list.begin(), list.end(), uid) != list.end();
}

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string no_uidplus_reason(std::string_view from, std::string_view to) {
  return fmt::format(
      "copied to {} and flagged \\Deleted in {}, but the server has no UIDPLUS, so the original was left in {} "
      "rather than expunging the whole folder",
      to, from, from);
}

Result<json> moved_json(std::string_view account, const std::string& from, const std::string& to,
                        const MoveOutcome& outcome, const std::map<uint32_t, MessageSummary>& summaries) {
  std::vector<UidFailure> failed;
  for (uint32_t uid : outcome.missing) failed.push_back({uid, not_found_reason(from)});
  // With COPY the originals stay in the source by design, so the reason explains the \Deleted
  // flag; after the other methods a uid that is still there was simply not taken out.
  std::string still = outcome.method == "COPY" ? no_uidplus_reason(from, to)
                                               : fmt::format("still in {} after {}", from, outcome.method);
  for (uint32_t uid : outcome.remaining) failed.push_back({uid, still});
  json moved = json::array();
  for (uint32_t uid : outcome.moved) {
    auto it = summaries.find(uid);
    // The summaries come from an earlier fetch than the presence check of the move, so a moved uid
    // may have no summary; it is then reported by its number alone.
    moved.push_back(it != summaries.end() ? moved_message_json(it->second) : json{{"uid", uid}});
  }
  return json{{"account", account}, {"failed", uid_failures_json(failed)}, {"from", from},
              {"method", outcome.method}, {"moved", std::move(moved)}, {"to", to}};
}

// Judges presence by the summary fetch alone, so a dry run sends no command that changes a folder.
json dry_run_json(std::string_view account, const std::string& from, const std::string& to,
                  const std::vector<uint32_t>& uids, const std::map<uint32_t, MessageSummary>& summaries) {
  std::vector<UidFailure> failed;
  json would = json::array();
  for (uint32_t uid : uids) {
    auto it = summaries.find(uid);
    if (it == summaries.end()) {
      failed.push_back({uid, not_found_reason(from)});
    } else {
      would.push_back(moved_message_json(it->second));
    }
  }
  return json{{"account", account}, {"dryRun", true},  {"failed", uid_failures_json(failed)},
              {"from", from},       {"to", to},        {"wouldMove", std::move(would)}};
}

// The account, its settings, the validated uids and the folder list: the steps
// both move actions share.
struct MoveStart {
  Account account;
  ImapSettings settings;
  std::vector<uint32_t> uids;
  // Kept so that resolving names and choosing the Trash work from one listing.
  std::vector<Folder> folders;
};

// The order matters: a paused account or an unusable uid list is refused before the folder listing
// needs a session.
Result<MoveStart> start_move(BridgeContext& ctx, std::string_view selector, const std::vector<uint32_t>& uids) {
  MoveStart s;
  TRY(s.account, resolve_account_only(ctx.db, selector));
  TRY(s.settings, imap_settings_for_account(ctx, s.account));
  TRY(s.uids, validate_uids(uids));
  TRY(s.folders, with_text(pooled_list_folders(ctx.pool, s.settings)));
  return s;
}

bool is_trash_leaf(const Folder& folder) {
  static const char* const names[] = {"bin", "lixo", "trash", "deleted", "deleted items", "deleted messages"};
  // The whole last part must match, not a piece of it: "Deleted Items" becomes "deleted items" and
  // matches, "Old Trash" does not.
  std::string leaf = to_lower(trim(folder_leaf_name(folder)));
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return leaf == n; });
}

}  // namespace

json uid_failure_json(const UidFailure& failure) {
  return json{{"reason", failure.reason}, {"uid", failure.uid}};
}

json uid_failures_json(const std::vector<UidFailure>& failures) {
  json out = json::array();
  for (const auto& f : failures) out.push_back(uid_failure_json(f));
  return out;
}

Result<std::vector<uint32_t>> validate_uids(const std::vector<uint32_t>& uids) {
  // A caller may send any number of uids: find repeats through a sorted copy,
  // not by scanning what was kept so far.
  std::vector<uint32_t> distinct(uids);
  // For uids 7, 0, 3, 7 the sorted copy is 0, 3, 7. The loop below keeps 7, skips 0, keeps 3 and
  // finds the last 7 taken, so the result is 7, 3 in the caller's order.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<bool> taken(distinct.size(), false);
  std::vector<uint32_t> kept;
  for (uint32_t uid : uids) {
    if (uid == 0) continue;
    // Every uid is in the sorted copy, so the lower bound is its exact position and a valid index
    // into taken.
    size_t at = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), uid) - distinct.begin());
    if (taken[at]) continue;
    taken[at] = true;
    kept.push_back(uid);
  }
  if (kept.empty()) return fail("uids is required");
  // Checked after repeats are dropped: 600 entries with 200 distinct uids pass.
  if (kept.size() > kMaxUidsPerCall)
    return fail(fmt::format("{} uids exceeds the limit of {} per call; split the list", kept.size(),
                            kMaxUidsPerCall));
  return kept;
}

std::string not_found_reason(std::string_view folder) { return fmt::format("not found in {}", folder); }

json moved_message_json(const MessageSummary& summary) {
  return json{{"date", summary.date ? json(*summary.date) : json(nullptr)},
              {"from", nullable(summary.from)},
              {"subject", nullable(summary.subject)},
              {"uid", summary.uid}};
}

bool has_attribute(const std::vector<std::string>& attributes, std::string_view name) {
  return std::any_of(attributes.begin(), attributes.end(), [&](const std::string& a) {
    // A view into the attribute, so dropping the backslashes copies nothing and leaves the
    // folder's flags as they are.
    std::string_view bare = a;
    while (!bare.empty() && bare.front() == '\\') bare.remove_prefix(1);
    return ascii_iequals(bare, name);
  });
}

BResult<std::vector<uint32_t>> remaining_uids_check(ImapSession& session, const std::vector<uint32_t>& uids) {
  auto found = session.uid_search("UID " + uid_list_text(uids));
  if (!found) return fail(BridgeError::imap(fmt::format("uid_search: {}", found.error().text())));
  std::vector<uint32_t> held;
  // Walking the given uids rather than the answer keeps the caller's order and ignores any uid
  // that was not asked about.
  for (uint32_t uid : uids)
    if (contains(*found, uid)) held.push_back(uid);
  return held;
}

BResult<MoveOutcome> move_messages_op(ImapSession& session, const std::string& from, const std::string& to,
                                      const std::vector<uint32_t>& uids) {
  auto caps = session.capability();
  if (!caps) return fail(BridgeError::imap(fmt::format("capability: {}", caps.error().text())));
  bool can_move = has_capability(*caps, "MOVE");
  bool uidplus = has_capability(*caps, "UIDPLUS");

  // Has to precede the presence check and the commands after it, because uids have meaning only
  // within the selected folder.
  auto selected = select_folder(session, from);
  if (!selected) return fail(std::move(selected).error());

  MoveOutcome outcome;
  // If 5, 6 and 7 are asked for and 6 is gone, present is 5, 7 and missing is 6; only present goes
  // into the commands below.
  TRY(std::vector<uint32_t> present, remaining_uids_check(session, uids));
  for (uint32_t uid : uids)
    if (!contains(present, uid)) outcome.missing.push_back(uid);
  // Leaves the method empty and sends nothing that would change a folder.
  if (present.empty()) return outcome;

  auto step_error = [](std::string_view step, const ImapError& e) {
    return fail(BridgeError::imap(fmt::format("{}: {}", step, e.text())));
  };
  std::string set = uid_list_text(present);
  if (can_move) {
    if (auto moved = session.uid_move(set, to); !moved) return step_error("uid_move", moved.error());
    outcome.method = "MOVE";
  } else {
    // The copy comes first, and an error from it returns before any original is flagged \Deleted.
    if (auto copied = session.uid_copy(set, to); !copied) return step_error("uid_copy", copied.error());
    // A refused STORE or EXPUNGE shows in the check below: the uids are still there.
    if (auto stored = session.uid_store(set, "+FLAGS (\\Deleted)"); !stored)
      return step_error("uid_store", stored.error());
    // A plain EXPUNGE removes every \Deleted message of the folder, so without UIDPLUS none is
    // sent and the originals stay.
    if (uidplus) {
      // Only ever the uids just copied: other \Deleted messages of the folder stay.
      if (auto expunged = session.uid_expunge(set); !expunged) return step_error("uid_expunge", expunged.error());
      outcome.method = "COPY+UID EXPUNGE";
    } else {
      outcome.method = "COPY";
    }
  }

  // Only absence from the source counts as moved: with 5 and 7 present before and 7 still there
  // now, moved is 5 and remaining is 7. After a plain COPY the originals are normally all found
  // again and land in remaining.
  TRY(std::vector<uint32_t> left, remaining_uids_check(session, present));
  for (uint32_t uid : present) (contains(left, uid) ? outcome.remaining : outcome.moved).push_back(uid);
  return outcome;
}

std::function<BResult<MoveOutcome>(ImapSession&)> new_move_op(std::string from, std::string to,
                                                               std::vector<uint32_t> uids) {
  // The closure owns its strings and uids and only reads them, so it does not depend on the
  // caller's variables and each run starts from the same input.
  return [from = std::move(from), to = std::move(to), uids = std::move(uids)](ImapSession& session) {
    return move_messages_op(session, from, to, uids);
  };
}

Result<json> move_uids(SessionPool& pool, std::string_view account, const std::string& from,
                       const std::string& to, const std::vector<uint32_t>& uids,
                       const ImapSettings& settings, bool dry_run) {
  // Fetched before the move, because afterwards the messages can no longer be read from the source
  // by these uids.
  TRY(auto summaries, pooled_fetch_by_uids(pool, settings, from, uids));
  if (dry_run) return dry_run_json(account, from, to, uids, summaries);
  TRY(MoveOutcome outcome, with_text(with_pooled_session(pool, settings, new_move_op(from, to, uids))));
  return moved_json(account, from, to, outcome, summaries);
}

std::optional<std::string> choose_trash_folder(const std::vector<Folder>& folders,
                                               const std::optional<std::string>& recorded) {
  // Each call scans the whole list for one criterion, so a folder with \Trash wins even over an
  // earlier one named Bin.
  auto first = [&](auto&& matches) -> std::optional<std::string> {
    for (const auto& f : folders)
      if (!has_attribute(f.flags, "NoSelect") && matches(f)) return f.path;
    return std::nullopt;
  };
  if (auto by_attribute = first([](const Folder& f) { return has_attribute(f.flags, "Trash"); }))
    return by_attribute;
  // The recorded path counts only if it is still listed and selectable; otherwise the choice falls
  // through to the names.
  if (recorded)
    if (auto by_record = first([&](const Folder& f) { return f.path == *recorded; })) return by_record;
  return first(is_trash_leaf);
}

Result<json> move_message_action(BridgeContext& ctx, std::string_view selector, std::string_view from,
                                 std::string_view to, const std::vector<uint32_t>& uids, bool dry_run) {
  TRY(MoveStart s, start_move(ctx, selector, uids));
  TRY(std::string from_path, resolve_folder(s.folders, from));
  TRY(std::string to_path, resolve_folder(s.folders, to));
  // Compares resolved paths, so two different inputs that lead to one folder are refused as well.
  if (from_path == to_path) return fail(fmt::format("from and to are the same folder ({})", from_path));
  return move_uids(ctx.pool, s.account.email, from_path, to_path, s.uids, s.settings, dry_run);
}

Result<json> move_to_trash_action(BridgeContext& ctx, std::string_view selector, std::string_view folder,
                                  const std::vector<uint32_t>& uids, bool dry_run) {
  TRY(MoveStart s, start_move(ctx, selector, uids));
  TRY(std::string from_path, resolve_folder(s.folders, folder));
  auto trash = choose_trash_folder(s.folders, special_folder(ctx.db, s.account.id, "trash"));
  // Stops here rather than guess a destination; the message lists the folders so that the caller
  // can name one.
  if (!trash)
    return fail(fmt::format("no Trash folder found for {}. Folders: {}. Use move_message with an explicit destination.",
                            s.account.email, join_folder_names(s.folders)));
  // Moving Trash into itself is refused before any message is fetched.
  if (*trash == from_path)
    return fail(fmt::format("{} is the Trash already, and nothing is ever deleted from it here", from_path));
  return move_uids(ctx.pool, s.account.email, from_path, *trash, s.uids, s.settings, dry_run);
}

}  // namespace bridge
