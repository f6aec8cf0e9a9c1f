// The certificates that every TLS connection trusts: one OpenSSL store, built here
// from what two variables name (or from the Windows ROOT store) and given both to
// IMAP (OpenSSL itself) and to SMTP and HTTPS (libcurl over the same OpenSSL, through
// its SSL_CTX callback), so the two cannot disagree.
//
//                   Linux                                Windows
//   SSL_CERT_DIR    the hashed certificate directory     a hashed certificate directory,
//                   (when not set: OpenSSL's own,        trusted in place of the ROOT store
//                   /usr/lib/ssl/certs on Debian)
//   SSL_CERT_FILE   a bundle trusted beside that         a bundle trusted in place of the
//                   directory                            ROOT store (beside SSL_CERT_DIR's)
//   neither         OpenSSL's hashed directory           the Windows ROOT certificate store's
//                                                        roots that may anchor a server's chain
//
// Of the ROOT store, a certificate counts when it is valid now, its key usage (where
// it has one) allows certificate signing, and its enhanced key usage, the extension
// and the store's own property together, allows server authentication.
// A chain must end at a self-signed root among these certificates: an intermediate
// in the bundle or a directory is no anchor (no partial chains). An empty variable
// counts as not set, and a bundle or directory that is not there adds nothing (on
// Windows the ROOT store is still not used then). A bundle that is there but from
// which no certificate can be read (empty, not PEM, unreadable) is refused: every
// connection fails before anything is sent, with "SSL_CERT_FILE ({path}) holds no
// certificate that could be read". A hashed directory (openssl rehash) is read one
// certificate at a time, as a chain needs it; SSL_CERT_DIR may list several, as
// OpenSSL separates them (':' on Linux, ';' on Windows).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "net/curl_api.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

namespace bridge {

struct TrustedLocations {
  std::optional<std::string> bundle;     // a PEM file of certificates
  std::optional<std::string> directory;  // hashed directories
  bool system_store = false;             // the Windows ROOT store

  bool operator==(const TrustedLocations&) const = default;
};

// The locations as the environment names them now.
TrustedLocations trusted_locations();

// The certificates of `where` as one store, built at the first call for those
// locations and kept to the end of the process (never freed: OpenSSL may be cleaned
// up first), so a bundle is read once however many connections use it.
Result<X509_STORE*> trusted_store(const TrustedLocations& where);

// Makes `ctx` verify peers against the store of `where` and nothing else. Both
// connect paths call this, before anything is sent.
Status trust_system_roots(SSL_CTX* ctx, const TrustedLocations& where);
// The same for a libcurl transfer: the store of `where` is handed to libcurl's
// SSL_CTX, and libcurl's own trust options (its built-in bundle, the Windows store)
// load nothing. The error names the store's fault or the option libcurl refused;
// the transfer must then not start.
Status trust_system_roots(const CurlApi& api, CURL* handle, const TrustedLocations& where);

// For the platform files: the operating system's own roots (the Windows ROOT
// store) as a store read once; null where there is none or it cannot be made.
X509_STORE* system_roots();

}  // namespace bridge
