// The From text of an outgoing message.
#pragma once

#include <optional>
#include <string>

#include "store/account.h"

namespace bridge {

// One mailbox as the message builder parses it: the address alone when the
// trimmed name is absent, empty or equal to the address; the name in double
// quotes (backslashes and quotes escaped) when it holds one of @ < > , ; : \ ";
// otherwise "{name} <{address}>". The address is never changed.
std::string format_mailbox(const std::optional<std::string>& name, const std::string& address);

// With an identity: its name (or, when it has none, the account's) and its
// address. Without one: a Resend account's resend_from_address as stored, else
// the account's name and address.
std::string sender_mailbox(const Account& account, const Identity* identity);

}  // namespace bridge
