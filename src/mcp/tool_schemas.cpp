/*
 * Builds the list of tools that a client reads to learn what it can call and with which arguments.
 * Small helpers make property records, tool() turns a set of them into one JSON Schema object, and
 * tools_list collects the results in an array. The list is made afresh on each call and shares no
 * state. Tool names, argument names and the defaults quoted in the texts repeat what the functions
 * in tool_calls.cpp do, and nothing in the code ties the two together, so a change on one side
 * must be made by hand on the other.
 */
#include "mcp/tool_schemas.h"

#include <initializer_list>
#include <string_view>

namespace bridge {
namespace {

// One property schema; `items` names the element type of an array, and a
// property without `description` has none in its schema.
struct Prop {
  // The pointers are not owned. They have to stay valid only until tool() returns, since the JSON
  // values copy the text; the literals used here live for the whole program.
  const char* name;
  const char* type;
  // Stands before items because the helpers fill the struct by position; swapping the two fields
  // would exchange their texts without a compile error.
  const char* description = nullptr;
  // Null for any type but an array, and then no `items` key is written.
  const char* items = nullptr;
};

// The items field is not named here and keeps its null default, as in the next two helpers.
Prop text(const char* name, const char* description = nullptr) {
  return {name, "string", description};
}
Prop integer(const char* name, const char* description = nullptr) {
  return {name, "integer", description};
}
Prop boolean(const char* name, const char* description = nullptr) {
  return {name, "boolean", description};
}
// Takes the element type before the description, since every array here has one while the
// description may be missing; the return swaps them into field order. list("bcc", "string") ends
// up as type array with items of type string and no description.
Prop list(const char* name, const char* items, const char* description = nullptr) {
  return {name, "array", description, items};
}
// The name is fixed because dry_run in tool_calls.cpp reads exactly "dryRun". The text is left to
// the caller, as a trial run shows something different for sending, moving or removing.
Prop dry_run(const char* description) { return boolean("dryRun", description); }

constexpr const char* kNoSave = "Show the change and stop, without saving. Default false.";
constexpr const char* kSelector = "E-mail address or numeric account id.";
constexpr const char* kOwner =
    "The account that owns the address: e-mail address or numeric account id.";
// The 500 is text for the client; arg_uids itself reads a list of any length.
constexpr const char* kUidsInFolder = "Uids in folder, up to 500 per call.";
constexpr const char* kDefaultInbox = "Default INBOX.";

// `required` is absent, not empty, for the tools that pass has_required false.
json tool(const char* name, const char* description, std::initializer_list<Prop> props,
          std::initializer_list<const char*> required, bool has_required = true) {
  // Starts as an object so that a tool without arguments gets {} here; a default json value would
  // come out as null.
  json properties = json::object();
  for (const Prop& p : props) {
    json schema = {{"type", p.type}};
    // The double braces make an object with one member; a single pair would make an array of two
    // strings.
    if (p.items) schema["items"] = {{"type", p.items}};
    if (p.description) schema["description"] = p.description;
    // A second property of the same name would replace the first without notice, so names must be
    // unique within a tool.
    properties[p.name] = std::move(schema);
  }
  // Tells the client that no other arguments are allowed, so a new argument has to be listed here
  // before a client that checks the schema will send it. The tool functions themselves ignore
  // members they do not read.
  json input = {{"additionalProperties", false}, {"properties", std::move(properties)},
                {"type", "object"}};
  // The flag is needed because an empty list alone would be written as []. list_accounts passes
  // false and gets no key, while remove_account gets ["account"].
  if (has_required) {
    json names = json::array();
    for (const char* r : required) names.push_back(r);
    input["required"] = std::move(names);
  }
  return {{"description", description}, {"inputSchema", std::move(input)}, {"name", name}};
}

}  // namespace

// Each name here has an entry in tool_table. A tool added only here would be answered with
// "unknown tool", and one added only there would run but stay unlisted.
json tools_list() {
  json tools = json::array();
  tools.push_back(tool(
      "list_accounts",
      "List the e-mail identities configured in Parvel, with the sending mode, whether "
      "credentials are available, whether the account has a signature, and the other addresses "
      "it can send as (sendAs). Call this before sending so the right identity is chosen.",
      {}, {}, false));
  // The quoted defaults repeat the value_or calls in tool_send_email: true for appendSignature,
  // false for dryRun. The schema asks for arrays of addresses, but arg_list also accepts one
  // comma-separated text.
  tools.push_back(tool(
      "send_email",
      "Send an e-mail from one of the Parvel accounts. The message goes out through the same "
      "Resend/SMTP path the desktop app uses, is copied to the account's IMAP Sent folder, and "
      "is recorded in Parvel's local sent log. Set dryRun to true to see exactly what would be "
      "sent without sending it.",
      {
          text("account",
               "Sending identity: e-mail address or numeric account id from list_accounts. One "
               "of an account's send-as addresses also works, and then the message goes out "
               "from that address."),
          boolean("appendSignature",
                  "Append the account's saved signature to the HTML body. Default true."),
          list("attachments", "string", "Absolute paths of files to attach."),
          list("bcc", "string"),
          list("cc", "string"),
          dry_run("Render the message and stop, without sending. Default false."),
          text("from",
               "Send from this address instead: one of the account's sendAs addresses from "
               "list_accounts. Its own name and signature are used when it has them."),
          text("html", "HTML body. Preferred \u2014 the signature is appended to this part."),
          text("replyTo"),
          text("subject"),
          text("text",
               "Plain-text body. Sent as-is; no signature is appended to it. Derived "
               "automatically from html when omitted."),
          list("to", "string", "Recipient addresses."),
      },
      {"account", "to", "subject"}));
  // No required list, because leaving account out is a valid request for all accounts.
  tools.push_back(tool(
      "get_account_settings",
      "Show how the Parvel accounts are set up: name, color, signature, incoming (IMAP) and "
      "outgoing (SMTP or Resend) server, port, security and username, the send-as addresses, "
      "and whether each password or key is stored. Passwords and keys themselves are never "
      "returned. Give account for one account, or leave it out for all of them.",
      {text("account", "E-mail address or numeric account id. Omit for every account.")}, {},
      false));
  // The promise that an empty string clears a field rests on arg_raw_str in tool_update_account.
  // Only account is required, so a client can send just the fields it wants changed.
  tools.push_back(tool(
      "update_account",
      "Change how an account presents itself: its display name, its color in the sidebar and "
      "its signature. Only the fields given change; an empty string clears a name or a "
      "signature. Servers, ports, security, usernames and passwords cannot be changed here. Set "
      "dryRun to true to see the result without saving.",
      {
          text("account", kSelector),
          text("color", "Sidebar color as #RRGGBB."),
          text("displayName", "Name shown in the sidebar and in the From header."),
          dry_run(kNoSave),
          text("signatureHtml",
               "Signature as HTML, 32 KB at most. Plain text is accepted and keeps its line "
               "breaks."),
      },
      {"account"}));
  // Only color is required, because the entry can be named in several ways: by account, by account
  // and address, by address alone or by domain. A plain required list cannot express that choice,
  // so the descriptions carry it.
  tools.push_back(tool(
      "set_entry_color",
      "Color one entry of the sidebar, as the app's entry menu does: an account's own entry, or "
      "one of its addresses that has an entry of its own (give the account and the address, or "
      "the address alone when it is a send-as address). With domain instead, every entry at "
      "that domain gets the color, accounts and addresses. The other entries keep the color "
      "they show, and the colors go to the other devices. Set dryRun to true to see the result "
      "without saving.",
      {
          text("account",
               "E-mail address or numeric account id, or a send-as address for that address's "
               "entry."),
          text("address", "An address of the account with an entry of its own."),
          text("color", "#RRGGBB, or automatic for the color from the address."),
          text("domain",
               "Every entry at this domain instead, for example example.com. Give it alone."),
          dry_run(kNoSave),
      },
      {"color"}));
  // `shown` is left out of the required list because it defaults to true: a call with just account
  // and address shows the entry, and taking it out needs shown: false.
  tools.push_back(tool(
      "set_entry_shown",
      "Show one of an account's addresses as an entry of its own in the sidebar, or take it "
      "out, as the boxes under \"In the sidebar\" in the app's account settings do. The address "
      "is a send-as address of the account or one found receiving its mail. An address taken "
      "out until its mail arrives, after its own account was removed, shows at once. The choice "
      "goes to the other devices. The result lists the addresses shown and taken out before and "
      "after, and which of those taken out wait for their mail. Set dryRun to true to see the "
      "result without saving.",
      {
          text("account", kSelector),
          text("address", "The address to show or take out."),
          dry_run(kNoSave),
          boolean("shown", "false takes the address out. Default true."),
      },
      {"account", "address"}));
  // One tool both adds and changes, so name and signature are optional. For an existing address,
  // leaving displayName out and sending it as "" are different requests, which tool_set_send_as
  // keeps apart by reading it raw.
  tools.push_back(tool(
      "set_send_as",
      "Add a send-as address to an account (an alias the same mailbox receives mail for), or "
      "change the name or signature of one it already has. Without a name or signature of its "
      "own, a send-as address uses the account's. The mail server must also allow the account "
      "to send from that address. Set dryRun to true to see the result without saving.",
      {
          text("account", kOwner),
          text("displayName",
               "Name for the From header. An empty string goes back to the account's name."),
          dry_run(kNoSave),
          text("email", "The send-as address."),
          text("signatureHtml",
               "Signature for this address, as HTML. An empty string goes back to the "
               "account's signature."),
      },
      {"account", "email"}));
  // Has its own dryRun text, since the trial run shows what would be removed and not a changed
  // value.
  tools.push_back(tool(
      "remove_send_as",
      "Remove a send-as address from an account. The account and its mail are not touched, and "
      "the address can be added again with set_send_as. Set dryRun to true to see what would be "
      "removed.",
      {
          text("account", kOwner),
          dry_run("Show what would be removed and stop. Default false."),
          text("email", "The send-as address to remove."),
      },
      {"account", "email"}));
  // The same tool resumes an account, but only with an explicit paused: false; without it the
  // default of true applies.
  tools.push_back(tool(
      "pause_account",
      "Pause an account in Parvel, or resume it with paused: false. A paused account makes no "
      "connection to its servers, here or in the app, and its saved mail stays. Useful when a "
      "password changed and every login would fail. Set dryRun to true to see the current "
      "state.",
      {
          text("account", kSelector),
          dry_run("Show the state and change nothing. Default false."),
          boolean("paused", "true pauses, false resumes. Default true."),
      },
      {"account"}));
  // The account text asks for the full address or the id and does not offer a send-as address,
  // unlike the texts of send_email and list_messages.
  tools.push_back(tool(
      "remove_account",
      "Remove an account from Parvel, here and, at their next sync, on the person's other "
      "devices. The mailbox on the server and the mail on it are untouched; what Parvel saved "
      "of it goes: the copy of its mail, its folders, its send-as addresses and its password or "
      "sign-in, so adding it again asks for them. Give the account's full address or id. Set "
      "dryRun to true to see what would go and remove nothing.",
      {
          text("account", "The account's full e-mail address or numeric id."),
          dry_run("Show what would be removed and change nothing. Default false."),
      },
      {"account"}));
  // The range and default of limit restate list_limit. They are given in words because Prop has no
  // field for a minimum or maximum; a limit of 500 is therefore lowered to 200 and not refused.
  // When account is itself one of the other addresses and address is given too, tool_list_messages
  // filters by address.
  tools.push_back(tool(
      "list_messages",
      "List recent messages in a folder of one account, newest first. Returns uids for use with "
      "read_message, and the account they belong to. Give address, or one of the account's "
      "other addresses as account, for only the mail sent to that address (To or Cc; From in "
      "Sent), as its sidebar entry shows it.",
      {
          text("account",
               "E-mail address or numeric account id. One of an account's send-as addresses, or "
               "an address it receives mail for, lists that account's mail sent to that "
               "address."),
          text("address", "Only mail with this address in To or Cc, or in From in the Sent folder."),
          text("folder", "IMAP folder path. Default INBOX."),
          integer("limit", "1-200, default 20."),
          boolean("unreadOnly"),
      },
      {"account"}));
  // The 20000 repeats the value_or in tool_read_message and must change with it. uid is declared
  // an integer, though arg_number also reads decimal text such as "12".
  tools.push_back(tool(
      "read_message",
      "Fetch one message by uid, returning its headers and body as plain text plus the list of "
      "attachments.",
      {
          text("account"),
          text("folder", kDefaultInbox),
          integer("maxChars", "Body truncation limit, default 20000."),
          integer("uid"),
      },
      {"account", "uid"}));
  tools.push_back(
      tool("list_folders", "List the IMAP folders of one account.", {text("account")}, {"account"}));
  // A uid has meaning only within its folder, so folder must be the one the uids were listed from;
  // both default to INBOX. The schema asks for an array of integers, while arg_uids also accepts
  // the number 7 or the text "7,8".
  tools.push_back(tool(
      "move_to_trash",
      "Delete messages by moving them to the account's Trash folder (found by the server's "
      "\\Trash attribute, else by name). Nothing is deleted permanently: the messages can be "
      "recovered from the Trash, and messages already in the Trash are never touched. Uids come "
      "from list_messages for the same folder; a moved message gets a new uid in the Trash. "
      "Returns the moved messages and, for each uid that failed, the reason.",
      {
          text("account"),
          dry_run("Show which messages would move and where, without moving. Default false."),
          text("folder", "Folder the uids belong to. Default INBOX."),
          list("uids", "integer", kUidsInFolder),
      },
      {"account", "uids"}));
  // `to` is a folder path here but a list of recipients in send_email. It stands last in the
  // required list, although tool_move_message reads it before the uids; the order in that list has
  // no meaning in JSON Schema.
  tools.push_back(tool(
      "move_message",
      "Move messages from one folder to another, for example to archive them (INBOX.Archive) or "
      "to take them back out of the Trash. Folder names may be given as the full path or, when "
      "only one folder has it, the last part (\"Archive\"). Returns the moved messages and, for "
      "each uid that failed, the reason.",
      {
          text("account"),
          dry_run("Show which messages would move, without moving. Default false."),
          text("from", "Source folder. Default INBOX."),
          text("to", "Destination folder. Must already exist."),
          list("uids", "integer", "Uids in from, up to 500 per call."),
      },
      {"account", "uids", "to"}));
  // Offers no dryRun, in line with tool_mark_read, which does not read one. A call without `seen`
  // marks the messages read.
  tools.push_back(tool(
      "mark_read", "Mark messages as read, or as unread with seen set to false.",
      {
          text("account"),
          text("folder", kDefaultInbox),
          boolean("seen", "true marks read, false marks unread. Default true."),
          list("uids", "integer", kUidsInFolder),
      },
      {"account", "uids"}));
  return tools;
}

}  // namespace bridge
