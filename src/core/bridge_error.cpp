/*
 * Builds the text of an error by putting a prefix chosen from its kind before the message;
 * with_text passes this form on as a plain string error. The cause does not appear in it.
 */
#include "core/bridge_error.h"

namespace bridge {

std::string BridgeError::text() const {
  const char* prefix = "";
  // There is no default case, so a kind added without a case here would be written without a
  // prefix.
  switch (kind) {
    case Kind::Io: prefix = "io: "; break;
    case Kind::Tls: prefix = "tls: "; break;
    case Kind::Imap: prefix = "imap: "; break;
    case Kind::Smtp: prefix = "smtp: "; break;
    case Kind::Resend: prefix = "resend: "; break;
    case Kind::Parse: prefix = "parse: "; break;
    case Kind::Config: prefix = "config: "; break;
    case Kind::Http: prefix = "http: "; break;
    case Kind::Auth: prefix = ""; break;
  }
  return prefix + message;
}

}  // namespace bridge
