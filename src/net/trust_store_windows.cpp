#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "core/platform.h"
#include "net/trust_store.h"

namespace bridge {
namespace {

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

std::optional<std::string> named(const char* variable) {
  auto value = environment_value(variable);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

// Only what the variables name, never OpenSSL's default paths: those are folders
// fixed when OpenSSL was built, which on Windows any user may be able to create.
TrustedLocations trusted_locations() {
  TrustedLocations where;
  auto file = named("SSL_CERT_FILE");
  where.directory = named("SSL_CERT_DIR");
  if (file && is_existing_file(*file)) where.bundle = file;
  where.system_store = !file && !where.directory;
  return where;
}

X509_STORE* system_roots() { return windows_roots(); }

}  // namespace bridge
