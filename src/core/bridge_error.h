// The one error type of the layers that talk to the outside (credential
// store, token endpoints, IMAP, SMTP, Resend).
#pragma once

#include <string>

#include "core/result.h"

namespace bridge {

struct BridgeError {
  enum class Kind { Io, Tls, Imap, Smtp, Resend, Parse, Config, Http, Auth };
  // What code may act on. A decision never reads the message: its words may change.
  enum class Cause {
    Unspecified,
    LoginRefused,  // the server answered NO to LOGIN: it refused the password
  };
  Kind kind;
  // The carried text, or the platform service's description for Io, Tls and Http.
  std::string message;
  Cause cause = Cause::Unspecified;

  static BridgeError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static BridgeError tls(std::string m) { return {Kind::Tls, std::move(m)}; }
  static BridgeError imap(std::string m) { return {Kind::Imap, std::move(m)}; }
  static BridgeError smtp(std::string m) { return {Kind::Smtp, std::move(m)}; }
  static BridgeError resend(std::string m) { return {Kind::Resend, std::move(m)}; }
  static BridgeError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
  static BridgeError config(std::string m) { return {Kind::Config, std::move(m)}; }
  static BridgeError http(std::string m) { return {Kind::Http, std::move(m)}; }
  static BridgeError auth(std::string m) { return {Kind::Auth, std::move(m)}; }

  // The same error with that cause.
  BridgeError because(Cause c) && {
    cause = c;
    return std::move(*this);
  }

  // The text form: the variant's prefix ("imap: ", none for Auth), then the message.
  std::string text() const;
};

template <class T>
using BResult = Result<T, BridgeError>;

// Turns a transport result's error into the action's error text.
template <class T>
Result<T> with_text(BResult<T>&& r) {
  if (!r) return fail(r.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

}  // namespace bridge
