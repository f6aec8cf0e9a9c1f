// The IMAP client's failures. Their text is what follows a step's prefix in
// the program's messages, as in "login: no response: [AUTHENTICATIONFAILED] ...".
#pragma once

#include <string>

#include "core/result.h"

namespace bridge {

struct ImapError {
  enum class Kind {
    No,              // the server answered NO: "no response: {detail}"
    Bad,             // the server answered BAD: "bad response: {detail}"
    ConnectionLost,  // the stream ended: "connection lost"
    Validate,        // a value that must not be sent: "validate: {detail}"
    Io,              // reading or writing failed or timed out: "io: {detail}"
    Parse,           // unreadable server data: "parse: {detail}"
    Bye,             // the server said BYE during a command: "bye response: {detail}"
  };
  Kind kind;
  // For No, Bad and Bye the response code in brackets (when any), a space and the text.
  std::string detail;

  static ImapError no(std::string d) { return {Kind::No, std::move(d)}; }
  static ImapError bad(std::string d) { return {Kind::Bad, std::move(d)}; }
  static ImapError connection_lost() { return {Kind::ConnectionLost, {}}; }
  static ImapError validate(std::string d) { return {Kind::Validate, std::move(d)}; }
  static ImapError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static ImapError parse(std::string d) { return {Kind::Parse, std::move(d)}; }
  static ImapError bye(std::string d) { return {Kind::Bye, std::move(d)}; }

  // The description: "no response: {}", "bad response: {}", "connection lost",
  // "validate: {}", "io: {}", "parse: {}" or "bye response: {}".
  std::string text() const {
    switch (kind) {
      case Kind::No: return "no response: " + detail;
      case Kind::Bad: return "bad response: " + detail;
      case Kind::ConnectionLost: return "connection lost";
      case Kind::Validate: return "validate: " + detail;
      case Kind::Io: return "io: " + detail;
      case Kind::Parse: return "parse: " + detail;
      case Kind::Bye: return "bye response: " + detail;
    }
    return detail;
  }
};

template <class T>
using ImapResult = Result<T, ImapError>;

}  // namespace bridge
