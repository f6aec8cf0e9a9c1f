#include <dlfcn.h>

#include <string>

#include "fmt/format.h"
#include "net/curl_api.h"

namespace bridge {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

Result<const CurlApi*> load() {
  static CurlApi api;
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail(fmt::format("libcurl ({}) could not be loaded: {}", kLibrary,
                            why ? why : "no reason given"));
  }
#define BRIDGE_CURL_RESOLVE(name)                                                     \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, "curl_" #name));      \
  if (!api.name) return fail(fmt::format("libcurl ({}) lacks curl_" #name, kLibrary));
  BRIDGE_CURL_FUNCTIONS(BRIDGE_CURL_RESOLVE)
#undef BRIDGE_CURL_RESOLVE
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(fmt::format("libcurl ({}) could not be initialised: {}", kLibrary,
                            api.easy_strerror(rc)));
  return &api;
}

}  // namespace

Result<const CurlApi*> curl_api() {
  static const Result<const CurlApi*> api = load();
  return api;
}

}  // namespace bridge
