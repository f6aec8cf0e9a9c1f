/*
 * Builds the From text in two steps: one function picks the name and address from the account or
 * identity, the other joins and quotes them.
 */
#include "send/sender.h"

#include "core/text.h"
#include "fmt/format.h"

namespace bridge {

std::string format_mailbox(const std::optional<std::string>& name, const std::string& address) {
  if (!name) return address;
  std::string n = trim(*name);
  if (n.empty() || n == address) return address;
  if (n.find_first_of("@<>,;:\\\"") == std::string::npos) return fmt::format("{} <{}>", n, address);
  std::string escaped;
  for (char c : n) {
    // The backslash goes in front of the character it protects, so Ann "Al" becomes Ann \"Al\"
    // between the outer quotes.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return fmt::format("\"{}\" <{}>", escaped, address);
}

std::string sender_mailbox(const Account& account, const Identity* identity) {
  if (identity)
    return format_mailbox(identity->display_name ? identity->display_name : account.display_name,
                          identity->email);
  if (account.smtp_mode == "resend" && account.resend_from_address)
    return *account.resend_from_address;
  return format_mailbox(account.display_name, account.email);
}

}  // namespace bridge
