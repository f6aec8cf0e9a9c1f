#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <utility>
#include <vector>

#include "fmt/format.h"

namespace bridge {
namespace {

constexpr const char* kCannotLoad = "cannot load the trusted certificates";

bool holds_a_certificate(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) return true;
  return false;
}

// The bundle read whole, now; the directories looked up as chains need them. A
// directory that is not there only trusts nothing more.
Result<X509_STORE*> named_store(const TrustedLocations& where) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return fail(kCannotLoad);
  if (where.bundle) {
    X509_STORE_load_file(store.get(), where.bundle->c_str());
    // Skipping it would quietly trust less than the user named, or the directory alone.
    if (!holds_a_certificate(store.get())) {
      ERR_clear_error();
      return fail(fmt::format("SSL_CERT_FILE ({}) holds no certificate that could be read", *where.bundle));
    }
  }
  if (where.directory) {
    X509_LOOKUP* dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    if (!dir) return fail(kCannotLoad);
    X509_LOOKUP_add_dir(dir, where.directory->c_str(), X509_FILETYPE_PEM);
  }
  ERR_clear_error();
  return store.release();
}

// Peers are checked against `store` (the verify store, which libcurl leaves alone:
// it fills the context's own store after its SSL_CTX callback, flags included), and
// a chain must end at a self-signed root: no partial chains, whoever set the flag.
bool verify_against(SSL_CTX* ctx, X509_STORE* store) {
  return SSL_CTX_set1_verify_cert_store(ctx, store) == 1 &&
         X509_VERIFY_PARAM_clear_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN) == 1;
}

// libcurl's SSL_CTX callback, run for each TLS connection before its SSL is made.
// It calls OpenSSL only: nothing in it can throw.
CURLcode verify_with_trusted_store(CURL*, void* ssl_ctx, void* store) noexcept {
  return verify_against(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store))
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

Result<X509_STORE*> trusted_store(const TrustedLocations& where) {
  if (where.system_store) {
    X509_STORE* roots = system_roots();
    if (!roots) return fail(kCannotLoad);
    return roots;
  }
  static auto& built = *new std::vector<std::pair<TrustedLocations, X509_STORE*>>();
  for (const auto& [trusted, store] : built)
    if (trusted == where) return store;
  TRY(X509_STORE * store, named_store(where));
  built.emplace_back(where, store);
  return store;
}

Status trust_system_roots(SSL_CTX* ctx, const TrustedLocations& where) {
  TRY(X509_STORE * store, trusted_store(where));
  if (!verify_against(ctx, store)) {
    ERR_clear_error();
    return fail(kCannotLoad);
  }
  return {};
}

Status trust_system_roots(const CurlApi& api, CURL* handle, const TrustedLocations& where) {
  TRY(X509_STORE * store, trusted_store(where));
  // libcurl still fills a store of its own, unused: with no bundle and no directory
  // (not even those built into Debian's libcurl), and without partial chains.
  const char* none = nullptr;
  return set_required(api, handle,
                      {{BRIDGE_CURLOPT(CAINFO), none},
                       {BRIDGE_CURLOPT(CAPATH), none},
                       {BRIDGE_CURLOPT(SSL_OPTIONS), CURLSSLOPT_NO_PARTIALCHAIN},
                       {BRIDGE_CURLOPT(SSL_CTX_DATA), static_cast<void*>(store)},
                       {BRIDGE_CURLOPT(SSL_CTX_FUNCTION), verify_with_trusted_store}});
}

}  // namespace bridge
