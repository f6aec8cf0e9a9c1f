/*
 * Runs IMAP commands over one stream: a command text is checked, given a new tag and written out,
 * then responses are read until the completion bearing that tag arrives. Plain commands go through
 * execute or run, while APPEND and AUTHENTICATE read in loops of their own because they must
 * answer continuation requests. The stream, the reader's buffer and the remembered BYE are shared
 * by successive commands, so one command has to be read to its end before the next starts. A
 * failed read or write closes the stream, and later commands then fail before sending. For TLS the
 * order is starttls, upgrade_tls, then signing in.
 */
#include "imap/imap_client.h"

#include "core/sasl.h"
#include "fmt/format.h"

namespace bridge {
namespace {

// Each piece of this many bytes gets a freshly computed deadline, so a long message is not held to
// a single idle limit. 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848.
constexpr size_t kWriteChunk = 1 << 20;
constexpr std::chrono::milliseconds kByeGrace{1000};

bool holds_line_break(std::string_view s) {
  // The length 3 is given because the literal contains a NUL: built without it, the view would end
  // there and NUL would not be searched for.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

ImapError from_net(const NetError& e) {
  return ImapError::io(e.kind == NetError::Kind::TimedOut ? "timed out" : e.text);
}

ImapResult<void> validate_set(std::string_view set) {
  // Checks the characters, not the grammar: "7,3,7" and "1:*" pass, while an empty text or "1 2"
  // is refused. Having no space or letter, a set cannot add a further argument to the command
  // line.
  bool ok = !set.empty() && set.find_first_not_of("0123456789:,*") == std::string_view::npos;
  if (!ok) return fail(ImapError::validate(fmt::format("{} is not a set of message numbers", set)));
  return {};
}

// Gathers the responses a reader recognises; the first unreadable one (of any
// kind, since it cannot be told apart) is kept as the item error.
template <class Reader, class Sink>
ImapClient::UntaggedHandler item_handler(std::optional<ImapError>& error, Reader read, Sink sink) {
  // The error is captured by reference, so the handler must not outlive the optional it fills;
  // read and sink are copied in.
  return [&error, read, sink](ImapResponse& r) {
    if (r.kind == ImapResponse::Kind::Unreadable) {
      if (!error) error = ImapError::parse(r.text);
      return;
    }
    // Three outcomes: an error is recorded if it is the first, an empty optional means a response
    // of another kind and is passed over, and a value goes to the sink.
    auto item = read(r);
    if (!item) {
      if (!error) error = ImapError::parse(item.error());
    } else if (*item) {
      sink(**item);
    }
  };
}

template <class T, class Reader>
ImapClient::UntaggedHandler item_collector(ImapItems<T>& out, Reader read) {
  return item_handler(out.item_error, read, [&out](T& item) { out.items.push_back(std::move(item)); });
}

}  // namespace

// Wraps the completion in a response because status_detail composes its text from one. A status
// other than No or Bad counts as success.
ImapResult<void> status_error(const Completion& c) {
  ImapResponse r;
  r.code = c.code;
  r.text = c.text;
  if (c.status == ImapStatus::No) return fail(ImapError::no(status_detail(r)));
  if (c.status == ImapStatus::Bad) return fail(ImapError::bad(status_detail(r)));
  return {};
}

ImapResult<std::string> imap_quoted(std::string_view value, std::string_view what) {
  if (holds_line_break(value))
    return fail(ImapError::validate(
        fmt::format("{} holds a carriage return, line feed or NUL byte, which cannot be sent", what)));
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    // The value a"b\c comes out as "a\"b\\c", outer quotes included.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

ImapClient::ImapClient(NetStream stream, ReaderLimits limits)
    : stream_(std::move(stream)), reader_(limits) {}

// The idle limit counts from the moment of this call, so the result is computed anew for each wait
// and not stored.
Deadline ImapClient::wait_deadline() const {
  if (idle_limit_.count() <= 0) return deadline_;
  return deadline_.earlier_of(Deadline::after(idle_limit_));
}

ImapResult<ImapResponse> ImapClient::read_response() { return read_response(wait_deadline()); }

ImapResult<ImapResponse> ImapClient::read_response(Deadline wait) {
  if (!stream_.is_open()) return fail(ImapError::connection_lost());
  // The reader calls this when it needs more bytes; network errors become ImapError here, so next
  // reports them like its own.
  ByteSource source = [this, wait](char* buf, size_t size) -> ImapResult<size_t> {
    auto got = stream_.read_some(buf, size, wait);
    if (!got) return fail(from_net(got.error()));
    return *got;
  };
  auto r = reader_.next(source);
  // Part of a response may have been read: the stream can no longer be trusted.
  if (!r) stream_.close();
  return r;
}

ImapResult<void> ImapClient::send_bytes(std::string_view bytes) {
  if (!stream_.is_open()) return fail(ImapError::connection_lost());
  while (!bytes.empty()) {
    auto piece = bytes.substr(0, kWriteChunk);
    auto written = stream_.write_all(piece, wait_deadline());
    if (!written) {
      // Part of a command may already be out, and anything sent after it would be taken by the
      // server as its continuation.
      stream_.close();
      return fail(from_net(written.error()));
    }
    bytes.remove_prefix(piece.size());
  }
  return {};
}

ImapResult<void> ImapClient::send_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line).append("\r\n");
  return send_bytes(out);
}

std::string ImapClient::next_tag() { return fmt::format("A{}", next_tag_++); }

// A line break inside a command would end it early and make the server read the rest as another
// command.
ImapResult<void> ImapClient::sendable(std::string_view command) {
  if (holds_line_break(command))
    return fail(ImapError::validate("command holds a carriage return, line feed or NUL byte, which cannot be sent"));
  return {};
}

// The check comes before the tag is taken, so a refused command uses up no number and writes
// nothing.
ImapResult<std::string> ImapClient::send_command(std::string_view command) {
  TRY_STATUS(sendable(command));
  std::string tag = next_tag();
  TRY_STATUS(send_line(tag + " " + std::string(command)));
  return tag;
}

ImapResult<ImapResponse> ImapClient::read_during_command() {
  for (;;) {
    // After a BYE the server is closing the session and need not do it soon:
    // what it still sends, or its closing, is waited for briefly, then the
    // command ends with its words.
    Deadline wait = bye_ ? wait_deadline().earlier_of(Deadline::after(kByeGrace)) : wait_deadline();
    auto r = read_response(wait);
    if (!r) {
      // Once a BYE was seen, a timeout or unreadable data is reported as the server's own words; a
      // lost connection is still reported as such.
      if (bye_ && r.error().kind != ImapError::Kind::ConnectionLost) return fail(*bye_);
      return r;
    }
    // An untagged BYE is kept here and never reaches the command's handler; reading goes on
    // because the completion may still follow.
    if (r->kind != ImapResponse::Kind::Untagged || r->status != ImapStatus::Bye) return r;
    if (!bye_) bye_ = ImapError::bye(status_detail(*r));
  }
}

ImapResult<Completion> ImapClient::finish(const std::string& tag, const UntaggedHandler& on_response) {
  for (;;) {
    TRY(ImapResponse r, read_during_command());
    // A completion with a different tag does not end the loop but goes to the handler, which
    // uid_fetch_pipelined relies on to catch answers to its later commands.
    if (r.kind == ImapResponse::Kind::Tagged && r.tag == tag)
      return Completion{*r.status, std::move(r.code), std::move(r.text)};
    // An unreadable line that still shows our tag was the completion; waiting on would be for an
    // answer that has already come.
    if (r.kind == ImapResponse::Kind::Unreadable && r.tag == tag)
      return fail(ImapError::parse("completion: " + r.text));
    if (r.kind == ImapResponse::Kind::Continuation) {
      // The server now waits for data we never meant to send.
      stream_.close();
      return fail(ImapError::parse("unexpected continuation request"));
    }
    if (on_response) on_response(r);
  }
}

ImapResult<Completion> ImapClient::execute(std::string_view command, const UntaggedHandler& on_response) {
  TRY(std::string tag, send_command(command));
  return finish(tag, on_response);
}

// On NO or BAD the completion itself is lost to the caller, who gets only the error; use execute
// where the status has to be inspected.
ImapResult<Completion> ImapClient::run(std::string_view command, const UntaggedHandler& on_response) {
  TRY(Completion c, execute(command, on_response));
  TRY_STATUS(status_error(c));
  return c;
}

ImapResult<std::vector<std::string>> ImapClient::capability() {
  std::optional<std::vector<std::string>> caps;
  TRY(Completion c, run("CAPABILITY", [&](const ImapResponse& r) {
        // Responses with a status are left out, so only an untagged capability list counts here; a
        // later list replaces an earlier one.
        if (auto found = read_capability_response(r); found && r.kind == ImapResponse::Kind::Untagged && !r.status)
          caps = std::move(found);
      }));
  // Without an untagged list, the code of the completion is tried by presenting it as an OK
  // response. If that has none either, the result is an empty list, not an error.
  if (!caps) {
    ImapResponse done;
    done.status = ImapStatus::Ok;
    done.code = c.code;
    caps = read_capability_response(done);
  }
  return caps ? std::move(*caps) : std::vector<std::string>{};
}

ImapResult<void> ImapClient::starttls() {
  TRY_STATUS(run("STARTTLS"));
  return {};
}

// Call it directly after a successful starttls, with no command between, since the server expects
// the handshake next.
NetResult<void> ImapClient::upgrade_tls(const std::string& host) {
  // Whatever came in the clear after the OK could have been injected on the way.
  reader_.discard_buffered();
  return stream_.start_tls(host, wait_deadline());
}

// Both values are quoted before anything is sent, so a refused password does not leave a LOGIN
// begun.
ImapResult<void> ImapClient::login(std::string_view user, std::string_view password) {
  TRY(std::string u, imap_quoted(user, "user name"));
  TRY(std::string p, imap_quoted(password, "password"));
  TRY_STATUS(run("LOGIN " + u + " " + p));
  return {};
}

ImapResult<void> ImapClient::authenticate_xoauth2(std::string_view user, std::string_view token) {
  // Noted before the first byte goes out, so it is in place however the exchange ends.
  note_sign_in_secret(SaslMechanism::XOAuth2, user, token);
  std::string answer = xoauth2_response(user, token);
  TRY(std::string tag, send_command("AUTHENTICATE XOAUTH2"));
  for (;;) {
    TRY(ImapResponse r, read_during_command());
    if (r.kind == ImapResponse::Kind::Continuation) {
      // Not limited to the first request: an XOAUTH2 server may report a refusal in a second
      // continuation and send its tagged NO only after an answer. Without one, both sides would
      // wait.
      TRY_STATUS(send_line(answer));
    } else if (r.kind == ImapResponse::Kind::Tagged && r.tag == tag) {
      return status_error(Completion{*r.status, r.code, r.text});
    } else if (r.kind == ImapResponse::Kind::Unreadable && r.tag == tag) {
      return fail(ImapError::parse("completion: " + r.text));
    }
  }
}

ImapResult<ImapItems<MailboxListing>> ImapClient::list(std::string_view reference, std::string_view pattern) {
  TRY(std::string ref, imap_quoted(reference, "reference name"));
  ImapItems<MailboxListing> out;
  // The pattern is not quoted here, so the caller supplies any quotes it needs; the line break
  // check in send_command still covers it.
  TRY_STATUS(run("LIST " + ref + " " + std::string(pattern), item_collector(out, read_list_response)));
  return out;
}

ImapResult<MailboxStatus> ImapClient::select(std::string_view mailbox) {
  TRY(std::string name, imap_quoted(mailbox, "mailbox name"));
  MailboxStatus status;
  TRY_STATUS(run("SELECT " + name, [&](const ImapResponse& r) {
    if (auto n = read_exists_response(r)) status.exists = *n;
    if (r.status == ImapStatus::Ok && !r.code.empty()) {
      std::vector<ImapValue> code;
      // A code such as "UIDNEXT 4392" parses into two values, an atom and a number; codes of
      // another length are ignored.
      if (parse_values(r.code, code) && code.size() == 2) {
        auto n = code[1].number();
        // A number above 4294967295 leaves the field unset; the cast alone would turn 4294967296
        // into 0.
        if (n && *n <= UINT32_MAX) {
          if (code[0].is_atom("UIDVALIDITY")) status.uid_validity = static_cast<uint32_t>(*n);
          if (code[0].is_atom("UIDNEXT")) status.uid_next = static_cast<uint32_t>(*n);
        }
      }
    }
  }));
  return status;
}

ImapResult<ImapItems<FetchedMessage>> ImapClient::fetch_command(std::string command) {
  ImapItems<FetchedMessage> out;
  TRY_STATUS(run(command, item_collector(out, take_fetch_response)));
  return out;
}

// The sink runs inside the read loop, so it must not start another command on this client: that
// command would read the responses this one awaits. Messages already handed over stay with the
// caller even if the command fails later.
ImapResult<std::optional<ImapError>> ImapClient::fetch_each(bool by_uid, std::string_view set,
                                                            std::string_view items, const FetchSink& each) {
  TRY_STATUS(validate_set(set));
  std::optional<ImapError> item_error;
  TRY_STATUS(run(fmt::format("{}FETCH {} {}", by_uid ? "UID " : "", set, items),
                 item_handler(item_error, take_fetch_response, each)));
  return item_error;
}

ImapResult<ImapItems<FetchedMessage>> ImapClient::fetch(std::string_view set, std::string_view items) {
  TRY_STATUS(validate_set(set));
  return fetch_command(fmt::format("FETCH {} {}", set, items));
}

ImapResult<ImapItems<FetchedMessage>> ImapClient::uid_fetch(std::string_view set, std::string_view items) {
  TRY_STATUS(validate_set(set));
  return fetch_command(fmt::format("UID FETCH {} {}", set, items));
}

std::vector<ImapResult<ImapItems<FetchedMessage>>> ImapClient::uid_fetch_pipelined(
    const std::vector<std::string>& sets, std::string_view items) {
  using Outcome = ImapResult<ImapItems<FetchedMessage>>;
  // All command lines are gathered here for one send. If the second of three sets is invalid, only
  // the first is sent and the result has two entries: its outcome, then the error.
  std::string lines;
  std::vector<std::string> tags;
  std::optional<ImapError> unsendable;  // the first set that cannot be sent ends the list there
  for (const auto& set : sets) {
    std::string command = fmt::format("UID FETCH {} {}", set, items);
    auto ok = validate_set(set);
    if (ok) ok = sendable(command);
    if (!ok) {
      unsendable = ok.error();
      break;
    }
    tags.push_back(next_tag());
    lines.append(tags.back()).append(" ").append(command).append("\r\n");
  }
  // Sized before the loop because the collectors hold references to its elements; the entry for an
  // unsendable set is appended only after the loop, when no collector is left.
  std::vector<Outcome> out(tags.size(), ImapItems<FetchedMessage>{});
  ImapResult<void> sent;
  if (!tags.empty()) sent = send_bytes(lines);
  // Completions that came while an earlier command was still awaited.
  std::vector<std::optional<ImapResult<Completion>>> early(tags.size());
  for (size_t k = 0; k < tags.size(); ++k) {
    auto collect = item_collector(*out[k], take_fetch_response);
    auto on_response = [&](ImapResponse& r) {
      // Looks only at later commands, since finish handles the tag of command k itself. With A1
      // awaited, a completion for A2 is stored in early[1], and the next round takes it from there
      // without reading.
      for (size_t j = k + 1; j < tags.size(); ++j) {
        if (r.tag != tags[j] || r.kind == ImapResponse::Kind::Untagged) continue;
        if (r.kind == ImapResponse::Kind::Tagged)
          early[j] = Completion{*r.status, std::move(r.code), std::move(r.text)};
        else
          early[j] = fail(ImapError::parse("completion: " + r.text));
        return;
      }
      collect(r);
    };
    // A stored completion must be used before finish is tried, as finish would wait for a line
    // already consumed. A failed send fails every command in the first round.
    ImapResult<Completion> done = !sent      ? fail(sent.error())
                                  : early[k] ? std::move(*early[k])
                                             : finish(tags[k], on_response);
    if (!done) {
      for (size_t j = k; j < tags.size(); ++j) out[j] = fail(done.error());
      // Answers still to come would reach the next command as its own.
      for (size_t j = k + 1; j < tags.size(); ++j) {
        // If all later completions have already been read, nothing is outstanding and the
        // connection stays usable.
        if (!early[j]) {
          stream_.close();
          break;
        }
      }
      break;
    }
    // NO or BAD replaces what this set had gathered with the error; the loop goes on, since the
    // stream is still in step.
    if (auto status = status_error(*done); !status) out[k] = fail(status.error());
  }
  if (unsendable) out.emplace_back(fail(std::move(*unsendable)));
  return out;
}

ImapResult<std::vector<uint32_t>> ImapClient::uid_search(std::string_view criteria) {
  std::vector<uint32_t> uids;
  std::optional<ImapError> unreadable;
  TRY_STATUS(run(fmt::format("UID SEARCH {}", criteria),
                 item_handler(unreadable, read_search_response, [&uids](const std::vector<uint32_t>& found) {
                   // Results are appended because the answer may be spread over several SEARCH
                   // responses; they are neither sorted nor freed of duplicates here.
                   uids.insert(uids.end(), found.begin(), found.end());
                 })));
  // Unlike the fetches, which return their items beside the error, a search fails as a whole: a
  // list with UIDs missing would look complete.
  if (unreadable) return fail(*unreadable);
  return uids;
}

ImapResult<Completion> ImapClient::uid_store(std::string_view set, std::string_view item) {
  TRY_STATUS(validate_set(set));
  return execute(fmt::format("UID STORE {} {}", set, item));
}

ImapResult<void> ImapClient::uid_copy(std::string_view set, std::string_view mailbox) {
  TRY_STATUS(validate_set(set));
  TRY(std::string name, imap_quoted(mailbox, "mailbox name"));
  TRY_STATUS(run(fmt::format("UID COPY {} {}", set, name)));
  return {};
}

ImapResult<void> ImapClient::uid_move(std::string_view set, std::string_view mailbox) {
  TRY_STATUS(validate_set(set));
  TRY(std::string name, imap_quoted(mailbox, "mailbox name"));
  TRY_STATUS(run(fmt::format("UID MOVE {} {}", set, name)));
  return {};
}

ImapResult<Completion> ImapClient::uid_expunge(std::string_view set) {
  TRY_STATUS(validate_set(set));
  return execute(fmt::format("UID EXPUNGE {}", set));
}

ImapResult<void> ImapClient::append(std::string_view mailbox, std::optional<std::string_view> flags,
                                    std::string_view message) {
  TRY(std::string name, imap_quoted(mailbox, "mailbox name"));
  // The number in braces announces the literal's exact byte count: 310 bytes end the line with
  // {310}. The message itself follows only once the server asks for it, and may hold line breaks
  // because the server counts bytes.
  std::string command =
      flags ? fmt::format("APPEND {} {} {{{}}}", name, *flags, message.size())
            : fmt::format("APPEND {} {{{}}}", name, message.size());
  TRY(std::string tag, send_command(command));
  bool sent = false;
  for (;;) {
    TRY(ImapResponse r, read_during_command());
    if (r.kind == ImapResponse::Kind::Continuation && !sent) {
      sent = true;
      TRY_STATUS(send_bytes(message));
      // The empty line sends the CRLF that ends the command after the literal; it is not part of
      // the announced size.
      TRY_STATUS(send_line(""));
    } else if (r.kind == ImapResponse::Kind::Continuation) {
      stream_.close();
      return fail(ImapError::parse("unexpected continuation request"));
    } else if (r.kind == ImapResponse::Kind::Tagged && r.tag == tag) {
      // A server may refuse before asking for the message, for instance when the mailbox does not
      // exist; its NO is then returned and no message bytes are sent.
      TRY_STATUS(status_error(Completion{*r.status, r.code, r.text}));
      // An OK that never asked for the message has not stored it.
      if (!sent) return fail(ImapError::parse("completion before the message was asked for"));
      return {};
    } else if (r.kind == ImapResponse::Kind::Unreadable && r.tag == tag) {
      return fail(ImapError::parse("completion: " + r.text));
    }
  }
}

}  // namespace bridge
