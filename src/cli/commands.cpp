/*
 * Maps each command name to a handler that turns command-line options into the arguments of one
 * action. run_command looks the name up and the handler reads and checks its options, stopping at
 * the first failure, so the order of reads decides which error the user sees. Account actions
 * receive ctx.store(), which lends them the database and the credentials; mailbox and send actions
 * receive the whole context, which also holds the session pool. The handlers keep no state of
 * their own.
 */
#include "cli/commands.h"

#include <functional>
#include <map>

#include "core/text.h"
#include "mailbox/folders.h"
#include "mailbox/list_messages.h"
#include "mailbox/read_message.h"
#include "mailbox/unread_by_address.h"
#include "mailbox/mark_read.h"
#include "mailbox/move_messages.h"
#include "fmt/format.h"
#include "send/send_email.h"
#include "store/account_edits.h"
#include "store/account_reports.h"
#include "store/entry_edits.h"
#include "store/pause_remove.h"

namespace bridge {
namespace {

using Handler = std::function<ActionResult(const CommandLine&, BridgeContext&)>;

// The fallback applies only when the option is absent; an empty value that was given is passed on
// as it is.
std::string folder_or_inbox(const CommandLine& cl, std::string_view name) {
  return cl.option_value(name).value_or("INBOX");
}

ActionResult cmd_doctor(const CommandLine&, BridgeContext& ctx) {
  return doctor_action(ctx.store(), ctx.location, ctx.max_recipients);
}

ActionResult cmd_accounts(const CommandLine&, BridgeContext& ctx) {
  return list_accounts_action(ctx.store());
}

// The account is optional here and goes to the action as given or absent.
ActionResult cmd_settings(const CommandLine& cl, BridgeContext& ctx) {
  auto account = cl.option_value("account");
  return account_settings_action(ctx.store(), account);
}

// Only the account is required. Name, color and signature stay empty optionals when not given, so
// the action can tell "not given" from "given as empty text".
ActionResult cmd_set_account(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  auto name = cl.option_value("name");
  auto color = cl.option_value("color");
  TRY(auto signature, cl.option_or_file("signature"));
  bool dry_run = cl.has_option("dry-run");
  return update_account_action(ctx.store(), account, name, color, signature, dry_run);
}

// Only the color is required here. Which of account, address and domain were given is passed on
// unjudged.
ActionResult cmd_entry_color(const CommandLine& cl, BridgeContext& ctx) {
  auto account = cl.option_value("account");
  auto address = cl.option_value("address");
  auto domain = cl.option_value("domain");
  TRY(std::string color, cl.required_option("color"));
  bool dry_run = cl.has_option("dry-run");
  return set_entry_color_action(ctx.store(), color, account, address, domain, dry_run);
}

ActionResult cmd_entry_shown(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  TRY(std::string address, cl.required_option("address"));
  // Showing is the default; --hide turns the same command into its opposite.
  bool shown = !cl.has_option("hide");
  bool dry_run = cl.has_option("dry-run");
  return set_entry_shown_action(ctx.store(), account, address, shown, dry_run);
}

ActionResult cmd_send_as(const CommandLine& cl, BridgeContext& ctx) {
  // --remove picks a different action, and that path does not read --name or --signature.
  if (cl.has_option("remove")) {
    TRY(std::string account, cl.required_option("account"));
    TRY(std::string email, cl.required_option("email"));
    bool dry_run = cl.has_option("dry-run");
    return remove_send_as_action(ctx.store(), account, email, dry_run);
  }
  TRY(std::string account, cl.required_option("account"));
  TRY(std::string email, cl.required_option("email"));
  auto name = cl.option_value("name");
  TRY(auto signature, cl.option_or_file("signature"));
  bool dry_run = cl.has_option("dry-run");
  return set_send_as_action(ctx.store(), account, email, name, signature, dry_run);
}

ActionResult cmd_pause(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  // Pausing is the default; --resume lifts it through the same action.
  bool paused = !cl.has_option("resume");
  bool dry_run = cl.has_option("dry-run");
  return pause_account_action(ctx.store(), account, paused, dry_run);
}

ActionResult cmd_remove_account(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  bool dry_run = cl.has_option("dry-run");
  return remove_account_action(ctx.store(), account, dry_run);
}

ActionResult cmd_folders(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  return list_folders_action(ctx, account);
}

ActionResult cmd_messages(const CommandLine& cl, BridgeContext& ctx) {
  auto sent_to = cl.option_value("sent-to");
  auto sent_from = cl.option_value("sent-from");
  // Tested before the account is read, so giving both filters is reported even when --account is
  // missing as well.
  if (sent_to && sent_from) return fail("use --sent-to or --sent-from, not both");
  TRY(std::string account, cl.required_option("account"));
  std::string folder = folder_or_inbox(cl, "folder");
  TRY(auto limit_opt, cl.option_number("limit"));
  // The optional goes in as it is, so list_limit decides what a missing --limit means.
  uint32_t limit = list_limit(limit_opt);
  bool unread_only = cl.has_option("unread");
  std::optional<std::string> filter = sent_to ? sent_to : sent_from;
  bool from_mode = sent_from.has_value();
  return list_messages_action(ctx, {filter, from_mode, account, folder, limit, unread_only});
}

ActionResult cmd_unread_by_address(const CommandLine& cl, BridgeContext& ctx) {
  // --address may be repeated, so it is read as a list, and the missing case has to be tested here
  // because option_values answers it with an empty list.
  auto addresses = cl.option_values("address");
  if (addresses.empty()) return fail("--address is required");
  TRY(std::string account, cl.required_option("account"));
  std::string folder = folder_or_inbox(cl, "folder");
  return unread_by_address_action(ctx, account, addresses, folder);
}

ActionResult cmd_read(const CommandLine& cl, BridgeContext& ctx) {
  TRY(auto uid, cl.option_number("uid"));
  // option_number treats an absent option as success, so the required uid needs its own test
  // before it is dereferenced below. Unlike option_uids, this takes a single number: "4,5" is an
  // error.
  if (!uid) return fail("--uid is required");
  TRY(std::string account, cl.required_option("account"));
  std::string folder = folder_or_inbox(cl, "folder");
  TRY(auto max_chars_opt, cl.option_number("max-chars"));
  uint32_t max_chars = max_chars_opt.value_or(kDefaultReadMaxChars);
  return read_message_action(ctx, account, folder, *uid, max_chars);
}

ActionResult cmd_trash(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  std::string folder = folder_or_inbox(cl, "folder");
  TRY(auto uids, cl.option_uids());
  bool dry_run = cl.has_option("dry-run");
  return move_to_trash_action(ctx, account, folder, uids, dry_run);
}

// The source folder falls back to INBOX, but the destination must be named.
ActionResult cmd_move(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  std::string from = folder_or_inbox(cl, "from");
  TRY(std::string to, cl.required_option("to"));
  TRY(auto uids, cl.option_uids());
  bool dry_run = cl.has_option("dry-run");
  return move_message_action(ctx, account, from, to, uids, dry_run);
}

ActionResult cmd_mark_read(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  std::string folder = folder_or_inbox(cl, "folder");
  TRY(auto uids, cl.option_uids());
  // Here --unread clears the read mark; in cmd_messages the same flag filters the list.
  bool seen = !cl.has_option("unread");
  return mark_read_action(ctx, account, folder, uids, seen);
}

ActionResult cmd_send(const CommandLine& cl, BridgeContext& ctx) {
  TRY(std::string account, cl.required_option("account"));
  auto from = cl.option_value("from");
  // Each repeat of --to, --cc, --bcc or --attach adds one entry: --to a --to b gives two. The
  // values are not split at commas here, and an empty list is passed on for the action to judge.
  auto to = cl.option_values("to");
  auto cc = cl.option_values("cc");
  auto bcc = cl.option_values("bcc");
  TRY(std::string subject, cl.required_option("subject"));
  // Both bodies are optional at this point, and each may come from a file through --html-file or
  // --text-file.
  TRY(auto html, cl.option_or_file("html"));
  TRY(auto text, cl.option_or_file("text"));
  auto reply_to = cl.option_value("reply-to");
  auto attachments = cl.option_values("attach");
  bool append_signature = !cl.has_option("no-signature");
  bool dry_run = cl.has_option("dry-run");
  // The request is filled by position, so this order must match the order of the struct's fields.
  // Swapping two of the same type, such as cc and bcc, would still compile.
  return send_email_action(ctx, {account, from, to, cc, bcc, subject, html, text, reply_to,
                                 attachments, append_signature, dry_run});
}

// Built on the first call and kept for the rest of the process, so the reference stays valid. A
// handler can be reached only through its entry here; "mcp" has none because run() serves it
// before any lookup.
const std::map<std::string, Handler, std::less<>>& command_table() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"doctor", cmd_doctor},
      {"accounts", cmd_accounts},
      {"settings", cmd_settings},
      {"set-account", cmd_set_account},
      {"entry-color", cmd_entry_color},
      {"entry-shown", cmd_entry_shown},
      {"send-as", cmd_send_as},
      {"pause", cmd_pause},
      {"remove-account", cmd_remove_account},
      {"folders", cmd_folders},
      {"messages", cmd_messages},
      {"unread-by-address", cmd_unread_by_address},
      {"read", cmd_read},
      {"trash", cmd_trash},
      {"move", cmd_move},
      {"mark-read", cmd_mark_read},
      {"send", cmd_send},
  };
  return table;
}

}  // namespace

ActionResult run_command(const CommandLine& cl, BridgeContext& ctx) {
  const auto& table = command_table();
  auto it = table.find(cl.command);
  // The name is typed text, so it is quoted for the message. An empty command does not arrive from
  // run(), which prints the usage text instead.
  if (it == table.end())
    return fail(fmt::format("unknown command {}. Run `parvel-bridge --help`.",
                            quoted_form(cl.command)));
  return it->second(cl, ctx);
}

}  // namespace bridge
