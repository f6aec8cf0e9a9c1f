#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace bridge {
bool trust_named_locations(SSL_CTX* ctx, const TrustedLocations& where) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (where.bundle) {
    X509_LOOKUP* bundle = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (!bundle) return false;
    X509_LOOKUP_load_file(bundle, where.bundle->c_str(), X509_FILETYPE_PEM);
  }
  if (where.directory) {
    X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (!dir) return false;
    X509_LOOKUP_add_dir(dir, where.directory->c_str(), X509_FILETYPE_PEM);
  }
  // A directory that is not there, or a bundle that cannot be read, only trusts nothing more.
  ERR_clear_error();
  return true;
}

Status trust_system_roots(const CurlApi& api, CURL* handle, const TrustedLocations& where) {
  // Always set, even to nothing: libcurl's own defaults (a bundle built into
  // Debian's libcurl) would trust more than the IMAP connections do.
  const char* bundle = where.bundle ? where.bundle->c_str() : nullptr;
  const char* directory = where.directory ? where.directory->c_str() : nullptr;
  TRY_STATUS(set_required(api, handle, {{BRIDGE_CURLOPT(CAINFO), bundle}, {BRIDGE_CURLOPT(CAPATH), directory}}));
  if (where.system_store)
    TRY_STATUS(set_required(api, handle, {{BRIDGE_CURLOPT(SSL_OPTIONS), CURLSSLOPT_NATIVE_CA}}));
  return {};
}

}  // namespace bridge
