#include "fmt/format.h"
#include "net/curl_api.h"

namespace bridge {
namespace {

Result<const CurlApi*> load() {
  static CurlApi api;
#define BRIDGE_CURL_TAKE(name) api.name = &::curl_##name;
  BRIDGE_CURL_FUNCTIONS(BRIDGE_CURL_TAKE)
#undef BRIDGE_CURL_TAKE
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(fmt::format("libcurl could not be initialised: {}", api.easy_strerror(rc)));
  return &api;
}

}  // namespace

Result<const CurlApi*> curl_api() {
  static const Result<const CurlApi*> api = load();
  return api;
}

}  // namespace bridge
