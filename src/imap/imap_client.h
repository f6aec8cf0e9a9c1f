// Our IMAP4rev1 client over a NetStream: tagged commands, one at a time,
// reading every response up to the command's tagged completion. Untagged data
// arriving during any command is taken in its stride (EXISTS, EXPUNGE, FETCH flag
// updates, OK notices), except BYE: unless the server closes the connection at
// once (ImapError::ConnectionLost) or still completes the command within a
// second, it ends the command with ImapError::Bye carrying the server's text,
// and the connection is closed.
//
// Every value sent as an IMAP quoted string (user name, password, mailbox name) is
// refused with ImapError::Validate when it holds CR, LF or NUL, and so is any
// command line holding them: nothing of such a command is sent.
//
// Waits: every read and write waits at most until the client's deadline and, when
// an idle limit is set, at most that long for the next byte; a wait that runs out
// is ImapError::Io "timed out".
//
// Parse errors in the framing of the server's data (and an unexpected continuation
// request) close the connection: the stream is then out of step, and every later
// command fails with "connection lost".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_error.h"
#include "imap/response.h"
#include "imap/response_data.h"
#include "imap/response_reader.h"
#include "net/net_stream.h"

namespace bridge {

// The tagged completion of a command.
struct Completion {
  ImapStatus status = ImapStatus::Ok;
  std::string code;
  std::string text;
};

// What a command gathered: its items, and the first response of the kind it
// collects that could not be read (the command itself still ran to its end).
template <class T>
struct ImapItems {
  std::vector<T> items;
  std::optional<ImapError> item_error;  // Kind::Parse
};

// What SELECT reports.
struct MailboxStatus {
  uint32_t exists = 0;
  std::optional<uint32_t> uid_validity;
  std::optional<uint32_t> uid_next;
};

class ImapClient {
 public:
  explicit ImapClient(NetStream stream, ReaderLimits limits = {});
  ImapClient(ImapClient&&) = default;
  ImapClient& operator=(ImapClient&&) = default;

  // Overall limit for every following wait (Deadline::never() for none).
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  // Limit of each single wait for the server (zero for none).
  void set_idle_limit(std::chrono::milliseconds limit) { idle_limit_ = limit; }

  bool is_open() const { return stream_.is_open(); }
  void close() { stream_.close(); }

  // Reads one response, whatever it is (the greeting, for instance).
  ImapResult<ImapResponse> read_response();

  // --- generic command execution ---------------------------------------
  // The handler may take what it keeps out of the response (a large literal is moved).
  using UntaggedHandler = std::function<void(ImapResponse&)>;
  // Sends "{tag} {command}" and reads to its tagged completion, handing every other
  // response (untagged, unreadable) to the handler. Returns the completion whatever
  // its status; NO and BAD are not errors here.
  ImapResult<Completion> execute(std::string_view command, const UntaggedHandler& on_response = {});
  // As execute, with NO and BAD completions turned into ImapError No and Bad.
  ImapResult<Completion> run(std::string_view command, const UntaggedHandler& on_response = {});

  // --- commands -----------------------------------------------------------
  ImapResult<std::vector<std::string>> capability();
  // STARTTLS up to its OK (the greeting, if not yet read, is passed over); then
  // upgrade_tls performs the handshake on the same socket, dropping any bytes the
  // server sent in the clear after the OK.
  ImapResult<void> starttls();
  NetResult<void> upgrade_tls(const std::string& host);
  // LOGIN with both values as quoted strings.
  ImapResult<void> login(std::string_view user, std::string_view password);
  // AUTHENTICATE XOAUTH2, answering every continuation request with
  // xoauth2_response(user, token), which it notes as a secret of the request.
  ImapResult<void> authenticate_xoauth2(std::string_view user, std::string_view token);
  // LIST with the reference as a quoted string and the pattern sent as it is.
  ImapResult<ImapItems<MailboxListing>> list(std::string_view reference, std::string_view pattern);
  ImapResult<MailboxStatus> select(std::string_view mailbox);
  // FETCH / UID FETCH of a set ("1:5", "7,3,7") with an items text such as
  // "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (TO CC)])".
  ImapResult<ImapItems<FetchedMessage>> fetch(std::string_view set, std::string_view items);
  ImapResult<ImapItems<FetchedMessage>> uid_fetch(std::string_view set, std::string_view items);
  // FETCH (or UID FETCH when by_uid) handing each message to `each` as its response
  // arrives, so that the caller's work on one overlaps the wait for the next. Gives
  // the first response that could not be read (the item_error of fetch()).
  using FetchSink = std::function<void(FetchedMessage&)>;
  ImapResult<std::optional<ImapError>> fetch_each(bool by_uid, std::string_view set, std::string_view items,
                                                  const FetchSink& each);
  // UID FETCH of each set with the same items, pipelined: every command is sent in
  // one write before any answer is read, then all are read to their completions
  // (in whatever order they come). One outcome per set, up to the first set that
  // cannot be sent, which ends the list with its error. Answers are credited as
  // they arrive: untagged data read while a command's completion is awaited is
  // that command's, even when a server running the commands side by side sent it
  // for a later one. After a failure to read, that command and every later one
  // carry the error; when commands are then still outstanding, the connection is
  // closed, since their answers would reach the next command as its own.
  std::vector<ImapResult<ImapItems<FetchedMessage>>> uid_fetch_pipelined(const std::vector<std::string>& sets,
                                                                         std::string_view items);
  // UID SEARCH with the criteria as given (built by the caller, quoting included).
  ImapResult<std::vector<uint32_t>> uid_search(std::string_view criteria);
  // UID STORE with an item such as "+FLAGS (\Seen)". The answers are read to the end
  // and discarded; a NO or BAD completion is returned, not an error.
  ImapResult<Completion> uid_store(std::string_view set, std::string_view item);
  ImapResult<void> uid_copy(std::string_view set, std::string_view mailbox);
  ImapResult<void> uid_move(std::string_view set, std::string_view mailbox);
  // UID EXPUNGE of a set; like uid_store, the completion is returned whatever it is.
  ImapResult<Completion> uid_expunge(std::string_view set);
  // APPEND of the message as a literal, with the flags text in parentheses ("(\Seen)")
  // when given, and no internal date.
  ImapResult<void> append(std::string_view mailbox, std::optional<std::string_view> flags,
                          std::string_view message);

 private:
  Deadline wait_deadline() const;
  ImapResult<void> send_line(std::string_view line);
  ImapResult<void> send_bytes(std::string_view bytes);
  std::string next_tag();
  static ImapResult<void> sendable(std::string_view command);
  ImapResult<std::string> send_command(std::string_view command);
  ImapResult<ImapResponse> read_response(Deadline wait);
  // The next response of a running command, BYE handled as said above.
  ImapResult<ImapResponse> read_during_command();
  ImapResult<Completion> finish(const std::string& tag, const UntaggedHandler& on_response);
  ImapResult<ImapItems<FetchedMessage>> fetch_command(std::string command);

  NetStream stream_;
  ResponseReader reader_;
  Deadline deadline_ = Deadline::never();
  std::chrono::milliseconds idle_limit_{0};
  std::optional<ImapError> bye_;  // what the server said when it began closing the session
  uint32_t next_tag_ = 1;
};

// A NO or BAD completion as ImapError No or Bad (the code in brackets, then the
// text); nothing for OK.
ImapResult<void> status_error(const Completion& c);

// A signed-in client, as imap_connect hands it to the session pool.
using ImapSession = ImapClient;

// value as an IMAP quoted string (backslash before every backslash and double
// quote); what names the value in the error when it holds CR, LF or NUL.
ImapResult<std::string> imap_quoted(std::string_view value, std::string_view what);

}  // namespace bridge
