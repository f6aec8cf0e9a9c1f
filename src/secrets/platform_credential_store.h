// The credential store of the platform the program was built for.
#pragma once

#include <memory>

#include "secrets/credential_store.h"

namespace bridge {

// Secret Service (libsecret) on Linux, the Windows Credential Manager on Windows.
std::unique_ptr<CredentialStore> make_platform_credential_store();

}  // namespace bridge
