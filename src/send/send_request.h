// A request to send one message, as both front ends decode it, and the
// checks on it that need neither the database nor the network.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/account.h"

namespace bridge {

struct SendRequest {
  std::string account;              // account selector
  std::optional<std::string> from;  // address to send as
  std::vector<std::string> to, cc, bcc;  // items may hold several comma-separated addresses
  std::string subject;              // empty when none was given
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::optional<std::string> reply_to;  // passed on unchanged
  std::vector<std::string> attachments;  // file paths, in order
  bool append_signature = true;
  bool dry_run = false;
};

// Every item split at each comma, pieces trimmed, empty pieces dropped, in order.
std::vector<std::string> split_recipients(const std::vector<std::string>& items);

// The three recipient lists after splitting.
struct Recipients {
  std::vector<std::string> to, cc, bcc;
};

// The request's recipients split, then checked in order: `to` not empty, the
// total within `max_recipients`, every address (to, cc, bcc) holding an at sign;
// then a non-blank subject and at least one body. The first failure's text.
Result<Recipients> check_send_request(const SendRequest& request, size_t max_recipients);

// Loads the account's send-as identities (only called when needed).
using IdentityLoader = std::function<Result<std::vector<Identity>>()>;

// The identity the message goes out from. A non-blank `from` decides: the
// account's own address (ASCII case-insensitive) means none, else the matching
// send-as identity, else "{} cannot send as {}. Its send-as addresses: {}".
// Without `from`, the identity the selector named.
Result<std::optional<Identity>> sender_identity(const Account& account,
                                                const std::optional<Identity>& selected,
                                                const std::optional<std::string>& from,
                                                const IdentityLoader& load_identities);

}  // namespace bridge
