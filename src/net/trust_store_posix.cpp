#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "net/trust_store.h"

namespace bridge {

// OpenSSL's default verify paths, but for the bundle file of the system: without
// SSL_CERT_FILE only the hashed certificate directory (SSL_CERT_DIR or OpenSSL's
// own), whose certificates are read one at a time as a chain needs them; on Debian
// it holds the bundle's certificates, and reading the whole bundle costs every
// process some 20 ms.
bool trust_system_roots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (const char* file = std::getenv(X509_get_default_cert_file_env()); file) {
    X509_LOOKUP* bundle = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (!bundle) return false;
    X509_LOOKUP_load_file(bundle, nullptr, X509_FILETYPE_DEFAULT);  // reads SSL_CERT_FILE
  }
  X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (!dir) return false;
  X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
  X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (!uri) return false;
  X509_LOOKUP_add_store(uri, nullptr);
  // As OpenSSL does: a file or directory that is not there only trusts nothing more.
  ERR_clear_error();
  return true;
}

void trust_system_roots(CURL* handle) {
  // libcurl does not read SSL_CERT_FILE itself.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
}

}  // namespace bridge
