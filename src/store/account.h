// The accounts of the client's database and their send-as identities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/app_db.h"

namespace bridge {

// One row of `accounts`; texts exactly as stored.
struct Account {
  int64_t id = 0;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> color;
  std::string imap_host;
  uint16_t imap_port = 993;
  std::string imap_security = "ssl";
  std::optional<std::string> imap_username;
  std::optional<std::string> imap_password_enc;
  std::string smtp_mode = "smtp";
  std::optional<std::string> smtp_host;
  std::optional<uint16_t> smtp_port;
  std::optional<std::string> smtp_security;
  std::optional<std::string> smtp_username;
  std::optional<std::string> smtp_password_enc;
  std::optional<std::string> resend_api_key_enc;
  std::optional<std::string> resend_from_address;
  std::optional<std::string> signature_html;
};

// One send-as address of an account (a row of `account_identities`).
struct Identity {
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> signature_html;
};

// All accounts, ordered by sort_order then id; read anew on every call.
Result<std::vector<Account>> load_accounts(AppDb& db);
// The account's send-as identities; empty when the table does not exist.
Result<std::vector<Identity>> load_identities(AppDb& db, int64_t account_id);

// imap_username when present (even empty), else the account address.
std::string imap_login_name(const Account& account);
// smtp_username when present (even empty), else the account address.
std::string smtp_login_name(const Account& account);

}  // namespace bridge
