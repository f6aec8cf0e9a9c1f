// The secrets of one account, read from its columns and, for the columns that
// point there, from the credential store.
#pragma once

#include "secrets/credentials.h"
#include "store/account.h"

namespace bridge {

// A provider account (an "__oauth:{provider}__" IMAP column) carries the provider
// credential text for IMAP and SMTP and nothing for Resend; any other account the
// stored_secret of each column under "imap.{id}", "smtp.{id}" and "resend.{id}".
Credentials account_credentials(CredentialStore& store, const Account& account);

}  // namespace bridge
