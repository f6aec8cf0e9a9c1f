/*
 * Builds the help text once and hands out a reference to it. Each section is a title followed by
 * entries in two columns, laid out by one helper; free paragraphs and examples are appended
 * directly with their own indentation. The text is written by hand and not derived from the parser
 * or the command table, so names and defaults have to be kept in step with them.
 */
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"

namespace bridge {
namespace {

// One row of a section: the name on the left and one or more lines of description. lines must not
// be empty, because section takes its first element unconditionally.
struct Entry {
  const char* left;
  std::vector<std::string> lines;
};

// Appends to out and adds no blank line after the last entry; the caller puts the "\n" between
// sections.
void section(std::string& out, const char* title, std::initializer_list<Entry> entries) {
  out += title;
  out += "\n";
  for (const auto& e : entries) {
    std::string line = std::string("  ") + e.left;
    // Descriptions start at column 29, counted from 0. "  --uid <n>" is 11 characters long and
    // gets 18 spaces. A left text of 27 characters or more would touch its description, so keep
    // new ones to 26 at most. The width is counted in bytes, so the left texts should stay ASCII.
    if (line.size() < 29) line.append(29 - line.size(), ' ');
    out += line + e.lines.front() + "\n";
    // Continuation lines are indented by the same 29 spaces; change both numbers together. Nothing
    // wraps automatically, so long descriptions are split by hand into separate strings.
    for (size_t i = 1; i < e.lines.size(); ++i) out += std::string(29, ' ') + e.lines[i] + "\n";
  }
}

// Keep a single pair of braces around the description lines. With a second pair, two literals
// would be taken as the begin and end of one string instead of as two strings.
std::string build_usage() {
  std::string out;
  out += "parvel-bridge \u2014 read and send mail through your Parvel accounts\n\n";
  out += "USAGE\n  parvel-bridge <command> [options]\n\n";
  // These names mirror command_table in commands.cpp, plus "mcp", which run handles itself. A line
  // here only documents a command and does not make it available.
  section(out, "COMMANDS",
          {
              {"doctor", {"Show which Parvel folder was found and whether", "credentials are readable."}},
              {"accounts", {"List the configured identities."}},
              {"settings", {"Show how the accounts are set up, without secrets."}},
              {"set-account", {"Change an account's name, color or signature."}},
              {"entry-color", {"Color one sidebar entry, or every entry at a domain."}},
              {"entry-shown", {"Show an address as its own sidebar entry, or take", "it out with --hide."}},
              {"send-as", {"Add, change or remove a send-as address."}},
              {"pause", {"Pause an account, or resume it with --resume."}},
              {"remove-account", {"Remove an account from Parvel. The server mailbox stays."}},
              {"folders", {"List IMAP folders of an account."}},
              {"messages", {"List recent messages in a folder."}},
              {"unread-by-address", {"Count unread mail per address in a folder."}},
              {"read", {"Fetch one message by uid."}},
              {"trash", {"Move messages to the account's Trash folder."}},
              {"move", {"Move messages to another folder."}},
              {"mark-read", {"Mark messages read (or unread with --unread)."}},
              {"send", {"Send a message."}},
              {"mcp", {"Run as an MCP server on stdin/stdout."}},
          });
  out += "\n";
  // Options read outside the command handlers: run takes --max-recipients, --compact and the help
  // option, and find_home receives --home. The default of 25 is set in run and has to be changed
  // in both places.
  section(out, "GLOBAL OPTIONS",
          {
              {"--home <path>",
               {"Folder containing Parvel.exe (or the exe itself,",
                "or parvel-files/). Defaults to $PARVEL_HOME, then",
                "the bridge's own folder, then Desktop\\Parvel-Mail."}},
              {"--max-recipients <n>", {"Safety cap per message (default 25)."}},
              {"--compact", {"Single-line JSON output."}},
              {"-h, --help", {"This text."}},
          });
  out += "\n";
  // One list serves several commands, so the descriptions begin with the commands they apply to.
  // The empty value \"\" can clear a field because the parser stores it as a given value, distinct
  // from an option left out.
  section(out, "SETTINGS OPTIONS",
          {
              {"--account <email|id>",
               {"settings: one account instead of all.", "set-account, send-as, pause: required.",
                "remove-account: required, full address or id."}},
              {"--name <text>", {"set-account, send-as: display name. \"\" clears it."}},
              {"--color <#RRGGBB>",
               {"set-account: color in the sidebar.", "entry-color: required; \"automatic\" for the",
                "color from the address."}},
              {"--address <addr>",
               {"entry-color: an address of the account with an",
                "entry of its own. A send-as address can also be", "given as --account.",
                "entry-shown: required, a send-as address of the",
                "account or one found receiving its mail."}},
              {"--domain <domain>", {"entry-color: every entry at the domain instead."}},
              {"--hide", {"entry-shown: take the address out instead."}},
              {"--signature <html>", {"set-account, send-as: signature. \"\" clears it."}},
              {"--signature-file <path>", {"The same, read from a file."}},
              {"--email <addr>", {"send-as: the address. Required."}},
              {"--remove", {"send-as: remove the address instead."}},
              {"--resume", {"pause: resume the account instead."}},
              {"--dry-run",
               {"set-account, entry-color, entry-shown, send-as,",
                "pause, remove-account: show the change, save", "nothing."}},
          });
  // Prose instead of a table row, so it brings its own two-space indent and the blank lines on
  // either side.
  out += "\n  Servers, ports, usernames and passwords are changed in the app, not here.\n\n";
  // Entries shown without a <value> must also be in kFlagNames, as --no-signature and --dry-run
  // are; otherwise the parser would ask for a value. The -file variants need no handling of their
  // own, since option_or_file derives them from the plain name.
  section(out, "SEND OPTIONS",
          {
              {"--account <email|id>", {"Required. Which identity sends."}},
              {"--from <addr>", {"Send from one of the account's send-as addresses."}},
              {"--to <addr[,addr]>", {"Required. Repeatable."}},
              {"--cc <addr[,addr]>", {"Repeatable."}},
              {"--bcc <addr[,addr]>", {"Repeatable."}},
              {"--subject <text>", {"Required."}},
              {"--html <html>", {"HTML body."}},
              {"--html-file <path>", {"HTML body read from a file."}},
              {"--text <text>", {"Plain-text body."}},
              {"--text-file <path>", {"Plain-text body read from a file."}},
              {"--attach <path>", {"Attach a file. Repeatable."}},
              {"--reply-to <addr>", {"Reply-To header."}},
              {"--no-signature", {"Do not append the account signature."}},
              {"--dry-run", {"Print the message that would be sent, send nothing."}},
          });
  out += "\n";
  // The defaults INBOX, 20 and 20000 are repeated from the handlers in commands.cpp and must be
  // changed there as well.
  section(out, "READ OPTIONS",
          {
              {"--account <email|id>", {"Required."}},
              {"--folder <path>", {"Default INBOX."}},
              {"--limit <n>", {"messages: how many, default 20."}},
              {"--unread", {"messages: unread only."}},
              {"--sent-to <addr>", {"messages: only mail with this address in To or Cc."}},
              {"--sent-from <addr>", {"messages: only mail from this address."}},
              {"--address <addr>", {"unread-by-address: required, repeatable."}},
              {"--uid <n>", {"read: which message."}},
              {"--max-chars <n>", {"read: body truncation, default 20000."}},
          });
  out += "\n";
  // --unread, --from and --to mean something else here than in the sections above, which is why
  // they are listed again. The handlers don't apply the limit of 500 uids; they pass the whole
  // list to the action.
  section(out, "ORGANISE OPTIONS",
          {
              {"--account <email|id>", {"Required."}},
              {"--uid <n[,n]>", {"Required. Repeatable. Up to 500 per call."}},
              {"--folder <path>", {"trash, mark-read: where the uids are. Default INBOX."}},
              {"--from <path>", {"move: where the uids are. Default INBOX."}},
              {"--to <path>", {"move: destination folder. Required."}},
              {"--unread", {"mark-read: mark unread instead."}},
              {"--dry-run", {"trash, move: show what would move, move nothing."}},
          });
  out += "\n  Nothing deletes permanently: trash is a move into the Trash folder, and\n";
  out += "  messages already in the Trash are never touched.\n\n";
  out += "EXAMPLES\n";
  // Backslashes and quotes are escaped for C++ only; the user sees single backslashes and plain
  // quotes.
  out += "  parvel-bridge --home \"C:\\Users\\me\\Desktop\\Parvel-Mail\" doctor\n";
  out += "  parvel-bridge accounts\n";
  // The ending prints a backslash and then a line break, the shell's way of continuing a command
  // on the next line.
  out += "  parvel-bridge send --account me@example.com --to friend@example.org \\\n";
  out += "      --subject \"Hello\" --html \"<p>Hi there</p>\" --dry-run\n";
  out += "  parvel-bridge messages --account me@example.com --limit 10 --unread\n";
  out += "  parvel-bridge send-as --account me@example.com --email sales@example.com       "
         "--name \"Sales\"\n";
  return out;
}

}  // namespace

// The text is built on the first call and lives until the process ends, so callers may keep the
// reference. It already ends with a newline; run adds another, which leaves a blank line after the
// help.
const std::string& usage_text() {
  static const std::string text = build_usage();
  return text;
}

}  // namespace bridge
