/*
 * Converts ImapSecurity to text and text to ImapSecurity, with different spellings each way:
 * "StartTls" from the first function reads as Ssl in the second.
 */
#include "imap/imap_settings.h"

namespace bridge {

std::string_view imap_security_name(ImapSecurity security) {
  switch (security) {
    case ImapSecurity::Ssl: return "Ssl";
    case ImapSecurity::StartTls: return "StartTls";
    case ImapSecurity::None: return "None";
  }
  return "Ssl";
}

ImapSecurity imap_security_from_text(std::string_view text) {
  if (text == "starttls") return ImapSecurity::StartTls;
  if (text == "none") return ImapSecurity::None;
  return ImapSecurity::Ssl;
}

}  // namespace bridge
