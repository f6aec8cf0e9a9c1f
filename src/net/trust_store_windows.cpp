#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "net/trust_store.h"

namespace bridge {
namespace {

const char* cert_file() {
  const char* ca = std::getenv("SSL_CERT_FILE");
  return ca && *ca ? ca : nullptr;
}

// The ROOT store as OpenSSL certificates, read once, at the first TLS connection.
X509_STORE* windows_roots() {
  static X509_STORE* const store = [] {
    X509_STORE* roots = X509_STORE_new();
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (roots && system) {
      for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(system, c));) {
        const unsigned char* der = c->pbCertEncoded;
        X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
        if (!cert) continue;  // a certificate OpenSSL cannot read is no root for it either
        X509_STORE_add_cert(roots, cert);  // a duplicate is refused, harmlessly
        X509_free(cert);
      }
    }
    if (system) CertCloseStore(system, 0);
    ERR_clear_error();
    return roots;
  }();
  return store;
}

}  // namespace

bool trust_system_roots(SSL_CTX* ctx) {
  // OpenSSL's default paths read SSL_CERT_FILE.
  if (cert_file()) return SSL_CTX_set_default_verify_paths(ctx) == 1;
  X509_STORE* roots = windows_roots();
  if (!roots) return false;
  SSL_CTX_set1_cert_store(ctx, roots);
  return true;
}

void trust_system_roots(CURL* handle) {
  if (const char* ca = cert_file())
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  else
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace bridge
