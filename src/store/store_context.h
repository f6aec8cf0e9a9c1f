// What the account actions are lent for one run: a view of the parts of the
// BridgeContext they use.
#pragma once

#include "secrets/credential_store.h"
#include "store/app_db.h"

namespace bridge {

struct StoreContext {
  AppDb& db;
  CredentialStore& credentials;  // where the columns marked "__keychain__" point
};

}  // namespace bridge
