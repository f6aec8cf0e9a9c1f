/*
 * Fills the table with the addresses of the linked libcurl functions, so resolving has no error
 * path.
 */
#include "net/curl_api.h"

namespace bridge {

Result<CurlApi> resolve_curl_functions() {
  CurlApi api;
#define BRIDGE_CURL_TAKE(name) api.name = &::curl_##name;
  BRIDGE_CURL_FUNCTIONS(BRIDGE_CURL_TAKE)
#undef BRIDGE_CURL_TAKE
  return api;
}

std::string curl_library_name() { return "libcurl"; }

}  // namespace bridge
