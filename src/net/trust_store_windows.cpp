#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "core/platform.h"
#include "net/trust_store.h"

namespace bridge {
namespace {

// Whether a certificate of the ROOT store may anchor a server's chain, by the rule of
// libcurl's own reading of the store (CURLSSLOPT_NATIVE_CA): valid now, a key usage
// (where there is one) that allows certificate signing, and an enhanced key usage that
// allows server authentication. The enhanced key usage counts the certificate's extension
// and the store's own property, by which an administrator narrows a root's purposes or
// disables them all.
bool anchors_servers(PCCERT_CONTEXT cert) {
  if (CertVerifyTimeValidity(nullptr, cert->pCertInfo) != 0) return false;
  BYTE key_usage[2] = {};
  SetLastError(0);  // FALSE with no error set means the certificate has no key usage
  if (CertGetIntendedKeyUsage(cert->dwCertEncodingType, cert->pCertInfo, key_usage, sizeof key_usage)) {
    if (!(key_usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE)) return false;
  } else if (GetLastError() != 0) {
    return false;
  }
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) return false;
  std::vector<unsigned char> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  // Only CRYPT_E_NOT_FOUND tells "no list anywhere, every use" from an empty list, "no
  // use": an error left by an earlier call must not read as the former.
  SetLastError(0);
  if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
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

// The ROOT store's anchors as OpenSSL certificates, read once, at the first TLS connection.
X509_STORE* system_roots() {
  static X509_STORE* const store = [] {
    X509_STORE* roots = X509_STORE_new();
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (roots && system) {
      for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(system, c));) {
        if (!anchors_servers(c)) continue;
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

}  // namespace bridge
