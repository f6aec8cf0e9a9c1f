// Kept apart from imap_settings.cpp: it needs the account store's login-name rule.
#include "imap/imap_settings.h"

namespace bridge {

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
