// Drives provider_access_token from the command line for end-to-end tests:
//   access_token_tool <google|microsoft> <account-id text>...
// One line per key, in one process (so the second use of a key shows the cache):
// "token {access token}" or "error {error text}". Exit status 1 when any key failed.
#include <cstdio>
#include <string>

#include "secrets/access_token.h"
#include "secrets/credentials.h"
#include "secrets/platform_credential_store.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: access_token_tool <google|microsoft> <account-id text>...\n");
    return 2;
  }
  auto provider = bridge::provider_from_id(argv[1]);
  if (!provider) {
    std::fprintf(stderr, "unknown provider %s\n", argv[1]);
    return 2;
  }
  auto store = bridge::make_platform_credential_store();
  bridge::AccessTokens tokens{*store, bridge::real_token_services(), {}};
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    auto token = bridge::provider_access_token(tokens, *provider, argv[i]);
    if (token) {
      std::printf("token %s\n", token->c_str());
    } else {
      std::printf("error %s\n", token.error().text().c_str());
      status = 1;
    }
  }
  return status;
}
