/*
 * Gets an access token through process_token_cache() with the real token services, which are built
 * once, at the first call.
 */
#include "secrets/access_token.h"

#include "secrets/token_cache.h"

namespace bridge {

BResult<std::string> provider_access_token(ProviderKind provider,
                                           const std::string& account_id_text) {
  static const TokenServices services = real_token_services();
  return acquire_access_token(process_token_cache(), services, provider, account_id_text);
}

}  // namespace bridge
