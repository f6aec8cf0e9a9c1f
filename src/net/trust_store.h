// The certificates that every TLS connection trusts: one set for IMAP (OpenSSL
// itself) and for SMTP and HTTPS (libcurl over OpenSSL), from two variables.
//
//                   Linux                                Windows
//   SSL_CERT_DIR    the hashed certificate directory     a hashed certificate directory,
//                   (when not set: OpenSSL's own,        trusted in place of the ROOT store
//                   /usr/lib/ssl/certs on Debian)
//   SSL_CERT_FILE   a bundle trusted beside that         a bundle trusted in place of the
//                   directory                            ROOT store (beside SSL_CERT_DIR's)
//   neither         OpenSSL's hashed directory           the Windows ROOT certificate store
//
// An empty variable counts as not set, and a bundle or directory that is not there
// adds nothing. A hashed directory (openssl rehash) is read one certificate at a time,
// as a chain needs it; SSL_CERT_DIR may list several, as OpenSSL separates them
// (':' on Linux, ';' on Windows).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "net/curl_api.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace bridge {

struct TrustedLocations {
  std::optional<std::string> bundle;     // a PEM file of certificates
  std::optional<std::string> directory;  // hashed directories
  bool system_store = false;             // the Windows ROOT store

  bool operator==(const TrustedLocations&) const = default;
};

// The locations as the environment names them now.
TrustedLocations trusted_locations();

// False when the trusted certificates cannot be loaded (OpenSSL's error queued).
bool trust_system_roots(SSL_CTX* ctx, const TrustedLocations& where);
// The same certificates for a libcurl transfer. The error names the option that
// libcurl refused; the transfer must then not start.
Status trust_system_roots(const CurlApi& api, CURL* handle, const TrustedLocations& where);

// The bundle and the directories of `where`, the part both platforms share.
bool trust_named_locations(SSL_CTX* ctx, const TrustedLocations& where);

}  // namespace bridge
