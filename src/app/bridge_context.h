// The application object: what one process run holds, made once by `run` after
// the database is open and lent to every command and tool action. Actions in
// store/ see it as a StoreContext; tests build their own.
//
// The program serves one request at a time and starts no threads, so nothing
// here is locked and nothing is shared with another run.
#pragma once

#include <cstdint>
#include <memory>

#include "core/home_location.h"
#include "imap/session_pool.h"
#include "imap/sign_in_gate.h"
#include "secrets/credential_store.h"
#include "secrets/token_cache.h"
#include "store/app_db.h"
#include "store/store_context.h"

namespace bridge {

struct BridgeContext {
  // The pool signs in under the gate, with access tokens for provider accounts.
  BridgeContext(HomeLocation found, AppDb opened, uint32_t recipient_limit,
                std::unique_ptr<CredentialStore> store,
                TokenServices token_services = real_token_services());
  // The pool's sign-ins refer to the gate and the tokens where they are.
  BridgeContext(const BridgeContext&) = delete;
  BridgeContext& operator=(const BridgeContext&) = delete;

  HomeLocation location;
  AppDb db;
  uint32_t max_recipients;  // To, Cc and Bcc together, per message
  std::unique_ptr<CredentialStore> credentials;  // given, never null
  AccessTokens tokens;
  SignInGate gate;
  SessionPool pool;

  // What the account actions (store/) are lent.
  StoreContext store() { return {db, *credentials}; }
};

}  // namespace bridge
