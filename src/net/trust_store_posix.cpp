#include <openssl/ssl.h>

#include <cstdlib>

#include "net/trust_store.h"

namespace bridge {

// OpenSSL's default paths honour SSL_CERT_FILE themselves.
bool trust_system_roots(SSL_CTX* ctx) { return SSL_CTX_set_default_verify_paths(ctx) == 1; }

void trust_system_roots(CURL* handle) {
  // libcurl does not read SSL_CERT_FILE itself.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
}

}  // namespace bridge
