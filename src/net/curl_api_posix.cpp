/*
 * Fills the table from the shared library at run time, turning a missing library or function into
 * an error.
 */
#include <dlfcn.h>

#include <string>

#include "fmt/format.h"
#include "net/curl_api.h"

namespace bridge {

constexpr const char* kLibrary = "libcurl.so.4";

std::string curl_library_name() { return fmt::format("libcurl ({})", kLibrary); }

Result<CurlApi> resolve_curl_functions() {
  CurlApi api;
  // RTLD_NOW makes unresolved symbols fail here, not at a later call; the handle stays open
  // because the table points into the library.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() clears its message when read, so it is called once.
    const char* why = dlerror();
    return fail(fmt::format("{} could not be loaded: {}", curl_library_name(), why ? why : "no reason given"));
  }
#define BRIDGE_CURL_RESOLVE(name)                                                     \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, "curl_" #name));      \
  if (!api.name) return fail(fmt::format("{} lacks curl_" #name, curl_library_name()));
  BRIDGE_CURL_FUNCTIONS(BRIDGE_CURL_RESOLVE)
#undef BRIDGE_CURL_RESOLVE
  return api;
}

}  // namespace bridge
