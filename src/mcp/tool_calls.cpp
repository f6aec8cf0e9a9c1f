/*
 * Runs one named tool for a tools/call request. tools_call takes the name and arguments from the
 * params, finds the handler in a static table and wraps its outcome with tool_result. A handler
 * turns the JSON arguments into typed values and hands them to an action, which does the work. An
 * error that a handler returns becomes a normal result with isError true, while an exception
 * becomes a failed Result, which the server answers as a JSON-RPC error. Both texts first pass
 * through the RequestSecrets object that lives as long as the call.
 */
#include "mcp/tool_calls.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fmt/format.h"
#include "core/request_secrets.h"
#include "core/text.h"
#include "mailbox/folders.h"
#include "mailbox/list_messages.h"
#include "mailbox/read_message.h"
#include "mailbox/mark_read.h"
#include "mailbox/move_messages.h"
#include "mcp/tool_args.h"
#include "send/send_email.h"
#include "store/account_edits.h"
#include "store/account_reports.h"
#include "store/entry_edits.h"
#include "store/pause_remove.h"
#include "store/selectors.h"

namespace bridge {
namespace {

using ToolOutcome = Result<json>;
using ToolFn = ToolOutcome (*)(BridgeContext& ctx, const json& args);

// Every tool reads its arguments in a fixed order (the first failing accessor
// decides the error), then calls its action.

bool dry_run(const json& args) { return arg_bool(args, "dryRun").value_or(false); }

// A blank or non-string folder counts as not given, so it also ends up as INBOX.
std::string folder_arg(const json& args, std::string_view name) {
  return default_folder(arg_str(args, name));
}

// The arguments are ignored; the parameter is there because each handler must fit ToolFn.
ToolOutcome tool_list_accounts(BridgeContext& ctx, const json&) {
  return list_accounts_action(ctx.store());
}

// Account is the one argument checked here. The others are optional and cannot fail: a missing
// subject becomes empty text, missing lists stay empty, and from, html, text and replyTo reach the
// action as nullopt.
ToolOutcome tool_send_email(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  SendRequest request;
  request.account = std::move(account);
  request.from = arg_str(args, "from");
  request.to = arg_list(args, "to");
  request.cc = arg_list(args, "cc");
  request.bcc = arg_list(args, "bcc");
  request.subject = arg_str(args, "subject").value_or("");
  request.html = arg_str(args, "html");
  request.text = arg_str(args, "text");
  request.reply_to = arg_str(args, "replyTo");
  request.attachments = arg_list(args, "attachments");
  request.append_signature = arg_bool(args, "appendSignature").value_or(true);
  // Anything arg_bool cannot read as true, such as the number 1, leaves this false, and the
  // request is then not a preview.
  request.dry_run = dry_run(args);
  return send_email_action(ctx, request);
}

// The account is optional here, unlike in most handlers; the action receives nullopt when none is
// given.
ToolOutcome tool_get_account_settings(BridgeContext& ctx, const json& args) {
  std::optional<std::string> account = arg_str(args, "account");
  return account_settings_action(ctx.store(), account);
}

ToolOutcome tool_update_account(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  // Read raw to keep two cases apart: nullopt means the field was not given, while "" is a value
  // that clears it. arg_str would turn both into nullopt.
  auto display_name = arg_raw_str(args, "displayName");
  auto color = arg_raw_str(args, "color");
  auto signature_html = arg_raw_str(args, "signatureHtml");
  bool dry = dry_run(args);
  return update_account_action(ctx.store(), account, display_name, color, signature_html, dry);
}

ToolOutcome tool_set_entry_color(BridgeContext& ctx, const json& args) {
  auto account = arg_str(args, "account");
  auto address = arg_str(args, "address");
  auto domain = arg_str(args, "domain");
  // The three selectors before it cannot fail, so a missing color is the one error raised here.
  // Which selectors may be combined is left to the action.
  TRY(std::string color, arg_required_str(args, "color"));
  bool dry = dry_run(args);
  return set_entry_color_action(ctx.store(), color, account, address, domain, dry);
}

ToolOutcome tool_set_entry_shown(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  TRY(std::string address, arg_required_str(args, "address"));
  bool shown = arg_bool(args, "shown").value_or(true);
  bool dry = dry_run(args);
  return set_entry_shown_action(ctx.store(), account, address, shown, dry);
}

// With both account and email missing, the error names account, because it is read first. The two
// texts are raw so that an empty one still arrives as a value.
ToolOutcome tool_set_send_as(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  TRY(std::string email, arg_required_str(args, "email"));
  auto display_name = arg_raw_str(args, "displayName");
  auto signature_html = arg_raw_str(args, "signatureHtml");
  bool dry = dry_run(args);
  return set_send_as_action(ctx.store(), account, email, display_name, signature_html, dry);
}

ToolOutcome tool_remove_send_as(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  TRY(std::string email, arg_required_str(args, "email"));
  bool dry = dry_run(args);
  return remove_send_as_action(ctx.store(), account, email, dry);
}

ToolOutcome tool_pause_account(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  // Leaving paused out pauses the account; resuming takes an explicit false, no or 0.
  bool paused = arg_bool(args, "paused").value_or(true);
  bool dry = dry_run(args);
  return pause_account_action(ctx.store(), account, paused, dry);
}

ToolOutcome tool_remove_account(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  bool dry = dry_run(args);
  return remove_account_action(ctx.store(), account, dry);
}

ToolOutcome tool_list_messages(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  std::string folder = folder_arg(args, "folder");
  // A limit that arg_number cannot use, such as 20.0 or -5, reaches list_limit as nullopt, just
  // like a missing one.
  uint32_t limit = list_limit(arg_number(args, "limit"));
  bool unread_only = arg_bool(args, "unreadOnly").value_or(false);
  // The selector is resolved before `address` is read: a bad address is
  // reported only for an account that exists.
  TRY(AccountMatch match, resolve_account_or_address(ctx.db, account));
  // Starts as the address the selector resolved to, if it gave one; an explicit address argument
  // replaces it, in lower case.
  std::optional<std::string> filter = match.address;
  if (auto address = arg_str(args, "address")) {
    if (address->find('@') == std::string::npos)
      return fail(fmt::format("address {} is not an e-mail address", *address));
    filter = to_lower(*address);
  }
  // True when the folder is the account's sent folder, ASCII case aside: "sent" matches "Sent".
  // Without a known sent folder it is false. It goes to the action with the filter and also picks
  // the key added below.
  bool from_mode = folder_equals_ignore_case(special_folder(ctx.db, match.account.id, "sent"), folder);
  TRY(json listing, list_messages_action(ctx, {filter, from_mode, std::to_string(match.account.id),
                                               folder, limit, unread_only}));
  // Tells the client which address the listing was filtered by, which it may not have named
  // itself. Without a filter neither key is added.
  if (filter && listing.is_object()) listing[from_mode ? "sentFrom" : "sentTo"] = *filter;
  return listing;
}

ToolOutcome tool_read_message(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  std::string folder = folder_arg(args, "folder");
  auto uid = arg_number(args, "uid");
  // A value that is present but unusable, such as 20.0 or "abc", gets this message too, since
  // arg_number reports both as absent. Zero passes on to the action.
  if (!uid) return fail("uid is required");
  uint32_t max_chars = arg_number(args, "maxChars").value_or(kDefaultReadMaxChars);
  return read_message_action(ctx, account, folder, *uid, max_chars);
}

ToolOutcome tool_list_folders(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  return list_folders_action(ctx, account);
}

ToolOutcome tool_move_to_trash(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  std::string folder = folder_arg(args, "folder");
  // Parsed in full before the action runs, so "4,x,6" fails on x and none of the three is moved.
  TRY(auto uids, arg_uids(args));
  bool dry = dry_run(args);
  return move_to_trash_action(ctx, account, folder, uids, dry);
}

ToolOutcome tool_move_message(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  std::string from = folder_arg(args, "from");
  // The source folder falls back to INBOX, but the target has no default. It is read before uids,
  // so a missing target is reported ahead of a bad uid.
  TRY(std::string to, arg_required_str(args, "to"));
  TRY(auto uids, arg_uids(args));
  bool dry = dry_run(args);
  return move_message_action(ctx, account, from, to, uids, dry);
}

ToolOutcome tool_mark_read(BridgeContext& ctx, const json& args) {
  TRY(std::string account, arg_required_str(args, "account"));
  std::string folder = folder_arg(args, "folder");
  TRY(auto uids, arg_uids(args));
  // Defaults to true, so a call without seen marks as read. This handler does not look at dryRun.
  bool seen = arg_bool(args, "seen").value_or(true);
  return mark_read_action(ctx, account, folder, uids, seen);
}

// Built once, on the first call. Names match exactly, case included, and a tool without an entry
// here is answered as unknown.
const std::map<std::string, ToolFn, std::less<>>& tool_table() {
  static const std::map<std::string, ToolFn, std::less<>> table = {
      {"list_accounts", tool_list_accounts},
      {"send_email", tool_send_email},
      {"get_account_settings", tool_get_account_settings},
      {"update_account", tool_update_account},
      {"set_entry_color", tool_set_entry_color},
      {"set_entry_shown", tool_set_entry_shown},
      {"set_send_as", tool_set_send_as},
      {"remove_send_as", tool_remove_send_as},
      {"pause_account", tool_pause_account},
      {"remove_account", tool_remove_account},
      {"list_messages", tool_list_messages},
      {"read_message", tool_read_message},
      {"list_folders", tool_list_folders},
      {"move_to_trash", tool_move_to_trash},
      {"move_message", tool_move_message},
      {"mark_read", tool_mark_read},
  };
  return table;
}

}  // namespace

// Failure travels inside a successful reply: the error text takes the place of the pretty-printed
// JSON and isError is set, so the client receives it as tool output.
json tool_result(const Result<json>& outcome) {
  bool ok = outcome.ok();
  std::string text = ok ? dump_pretty(outcome.value()) : outcome.error();
  json item = {{"text", std::move(text)}, {"type", "text"}};
  json content = json::array();
  content.push_back(std::move(item));
  return {{"content", std::move(content)}, {"isError", !ok}};
}

Result<json> tools_call(BridgeContext& ctx, const json& params) {
  std::string name;
  // Missing arguments become an empty object. Arguments of another type are copied as they are,
  // and the readers then find no members in them. Params that are not an object leave the name
  // empty, which ends as an unknown tool.
  json args = json::object();
  if (params.is_object()) {
    auto n = params.find("name");
    if (n != params.end() && n->is_string()) name = n->get<std::string>();
    auto a = params.find("arguments");
    if (a != params.end()) args = *a;
  }
  const auto& table = tool_table();
  auto it = table.find(name);
  if (it == table.end())
    return tool_result(fail(fmt::format("unknown tool: {}", escape_control_characters(name))));
  // Declared outside the try block so that it still exists in the handler below; inside, it would
  // be destroyed before the catch could use it.
  RequestSecrets secrets;
  try {
    auto outcome = it->second(ctx, args);
    if (!outcome) outcome = fail(secrets.shown(outcome.error()));
    return tool_result(outcome);
  } catch (...) {
    // What a library threw may quote what the call read, a secret among it.
    return fail(secrets.shown(internal_error_text()));
  }
}

}  // namespace bridge
