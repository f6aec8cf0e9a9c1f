#include <openssl/x509.h>

#include "core/platform.h"
#include "net/trust_store.h"

namespace bridge {

// OpenSSL's default verify paths, but for its bundle file: without SSL_CERT_FILE
// only the hashed directory, whose certificates are read as a chain needs them; on
// Debian it holds the bundle's certificates, and reading the whole bundle costs
// every process some 20 ms.
TrustedLocations trusted_locations() {
  TrustedLocations where;
  if (auto file = environment_value("SSL_CERT_FILE"); file && !file->empty() && is_existing_file(*file))
    where.bundle = *file;
  auto dir = environment_value("SSL_CERT_DIR");
  where.directory = dir && !dir->empty() ? *dir : std::string(X509_get_default_cert_dir());
  return where;
}

X509_STORE* system_roots() { return nullptr; }

}  // namespace bridge
