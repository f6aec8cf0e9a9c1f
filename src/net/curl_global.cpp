/*
 * A function-local static runs libcurl's global initialisation once, even with concurrent first
 * callers.
 */
#include "net/curl_global.h"

#include <curl/curl.h>

namespace bridge {

void ensure_curl_global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace bridge
