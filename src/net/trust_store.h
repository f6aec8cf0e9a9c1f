// The certificates every TLS connection trusts: the bundle named by SSL_CERT_FILE
// when it is set, else the system's store (OpenSSL's default paths on POSIX systems,
// the ROOT certificate store on Windows). One place for OpenSSL and for libcurl.
#pragma once

#include <curl/curl.h>

typedef struct ssl_ctx_st SSL_CTX;

namespace bridge {

// False when the trusted certificates cannot be loaded (OpenSSL's error queued).
bool trust_system_roots(SSL_CTX* ctx);
void trust_system_roots(CURL* handle);

}  // namespace bridge
