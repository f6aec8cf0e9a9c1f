// What one IMAP connection of an account needs, taken from its row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/account.h"

namespace bridge {

enum class ImapSecurity {
  Ssl,       // TLS from the first byte
  StartTls,  // plain, then upgraded with STARTTLS
  None,      // no transport security: never connected
};

struct ImapSettings {
  std::string host;      // as stored: not trimmed, case kept
  std::string username;  // the account's IMAP login name
  std::string secret;    // a password, or a provider credential text
  uint16_t port = 993;
  ImapSecurity security = ImapSecurity::Ssl;
};

// "Ssl", "StartTls" or "None", as the session pool's keys show it.
std::string_view imap_security_name(ImapSecurity security);

// The imap_security column, exactly and case-sensitively: "starttls" and "none"
// name their members; every other text (also "STARTTLS" or "") means Ssl.
ImapSecurity imap_security_from_text(std::string_view text);

// The settings of an account with its IMAP secret. Cannot fail.
ImapSettings build_imap_settings(const Account& account, std::string secret);

}  // namespace bridge
