/*
 * Holds the process's one libcurl table and applies the options a transfer must not start without.
 * curl_api() runs load() once, which resolves the functions first and then calls global_init
 * through them.
 */
#include "net/curl_api.h"

#include "fmt/format.h"

namespace bridge {

Status set_required(const CurlApi& api, CURL* handle, std::initializer_list<RequiredOption> options) {
  for (const RequiredOption& o : options) {
    // libcurl numbers options in blocks by argument type: long from 0, pointers from 10000,
    // functions from 20000; CURLOPT_URL, 10002, goes as a pointer.
    bool takes_pointer = o.option >= CURLOPTTYPE_OBJECTPOINT && o.option < CURLOPTTYPE_FUNCTIONPOINT;
    bool takes_function = o.option >= CURLOPTTYPE_FUNCTIONPOINT && o.option < CURLOPTTYPE_OFF_T;
    CURLcode rc = takes_function ? api.set(handle, o.option, o.ssl_ctx_function)
                  : !takes_pointer ? api.set(handle, o.option, o.number)
                  : o.data         ? api.set(handle, o.option, o.data)
                                   : api.set(handle, o.option, o.text);
    if (rc != CURLE_OK) return fail(fmt::format("libcurl refused {}: {}", o.name, api.easy_strerror(rc)));
  }
  return {};
}

namespace {

Result<const CurlApi*> load() {
  // Static, since the returned pointer must outlive this call.
  static CurlApi api;
  TRY(api, resolve_curl_functions());
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(fmt::format("{} could not be initialised: {}", curl_library_name(), api.easy_strerror(rc)));
  return &api;
}

}  // namespace

Result<const CurlApi*> curl_api() {
  static const Result<const CurlApi*> api = load();
  return api;
}

}  // namespace bridge
