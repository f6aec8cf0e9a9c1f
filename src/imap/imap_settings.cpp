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

ImapSettings build_imap_settings(const Account& account, std::string secret) {
  ImapSettings s;
  s.host = account.imap_host;
  s.username = imap_login_name(account);
  s.secret = std::move(secret);
  s.port = account.imap_port;
  s.security = imap_security_from_text(account.imap_security);
  return s;
}

}  // namespace bridge
