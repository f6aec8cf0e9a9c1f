#include "mailbox/folders.h"

#include "core/text.h"
#include "fmt/format.h"
#include "imap/response_data.h"
#include "mailbox/imap_account.h"
#include "store/selectors.h"

namespace bridge {

BResult<std::vector<Folder>> list_folders_op(ImapSession& session) {
  auto listed = session.list("", "*");
  if (!listed) return fail(BridgeError::imap("list: " + listed.error().text()));
  // One unreadable item fails the whole listing, so a partial list is not taken for the full one.
  if (listed->item_error) return fail(BridgeError::imap("list item: " + listed->item_error->text()));
  std::vector<Folder> folders;
  for (auto& m : listed->items) {
    Folder f;
    // Copied before the next line moves the string away; the order matters.
    f.name = m.name;
    f.path = std::move(m.name);
    for (const auto& a : m.attributes) f.flags.push_back(canonical_mailbox_attribute(a));
    f.delimiter = std::move(m.delimiter);
    folders.push_back(std::move(f));
  }
  return folders;
}

BResult<std::vector<Folder>> pooled_list_folders(SessionPool& pool, const ImapSettings& settings) {
  return with_pooled_session(pool, settings, [](ImapSession& s) { return list_folders_op(s); });
}

std::string folder_leaf_name(const Folder& folder) {
  // An empty delimiter needs this check: rfind would find it at the end of the path and the leaf
  // would come out empty.
  if (!folder.delimiter || folder.delimiter->empty()) return folder.path;
  size_t at = folder.path.rfind(*folder.delimiter);
  if (at == std::string::npos) return folder.path;
  return folder.path.substr(at + folder.delimiter->size());
}

std::string join_folder_names(const std::vector<Folder>& folders) {
  std::string out;
  for (const auto& f : folders) {
    if (!out.empty()) out += ", ";
    out += f.path;
  }
  return out;
}

Result<std::string> resolve_folder(const std::vector<Folder>& folders, std::string_view requested) {
  std::string name = trim(requested);
  if (ascii_iequals(name, "INBOX"))
    for (const auto& f : folders)
      if (ascii_iequals(f.path, "INBOX")) return f.path;
  for (const auto& f : folders)
    if (f.path == name) return f.path;
  // Null for no match and for several, so an ambiguous name is not guessed: with "Work" and "WORK"
  // listed, "work" ends in the error, while "Work" was already taken by the exact match.
  auto only_match = [&](auto matches) -> const Folder* {
    const Folder* found = nullptr;
    for (const auto& f : folders) {
      if (!matches(f)) continue;
      if (found) return nullptr;
      found = &f;
    }
    return found;
  };
  if (auto* f = only_match([&](const Folder& f) { return ascii_iequals(f.path, name); })) return f->path;
  if (auto* f = only_match([&](const Folder& f) { return ascii_iequals(folder_leaf_name(f), name); }))
    return f->path;
  return fail(fmt::format("no folder {}. Folders: {}", quoted_form(name), join_folder_names(folders)));
}

Result<json> list_folders_action(BridgeContext& ctx, std::string_view selector) {
  TRY(Account account, resolve_account_only(ctx.db, selector));
  TRY(ImapSettings settings, imap_settings_for_account(ctx, account));
  TRY(auto folders, with_text(pooled_list_folders(ctx.pool, settings)));
  json list = json::array();
  for (const auto& f : folders)
    list.push_back({{"flags", f.flags}, {"name", f.name}, {"path", f.path}});
  return json{{"account", account.email}, {"folders", std::move(list)}};
}

}  // namespace bridge
