#include "net/net_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "core/os_error.h"
#include "fmt/format.h"

namespace bridge {
namespace {

NetError io_error(int err) { return {NetError::Kind::Io, os_error_text(err)}; }
NetError timed_out() { return {NetError::Kind::TimedOut, "timed out"}; }

// The most specific text OpenSSL has queued, or the fallback.
std::string openssl_error_text(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// --- name resolution --------------------------------------------------------

struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

struct AddrInfoFree {
  void operator()(addrinfo* a) const { if (a) freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::string lookup_failure_text(int rc) {
  if (rc == EAI_SYSTEM) return fmt::format("failed to lookup address information: {}", os_error_text(errno));
  return fmt::format("failed to lookup address information: {}", gai_strerror(rc));
}

// getaddrinfo_a, so that a slow resolver cannot outlast the deadline.
NetResult<AddrList> resolve(const std::string& host, uint16_t port, Deadline deadline) {
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_ADDRCONFIG;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[1] = {&lookup->request};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) return fail(NetError{NetError::Kind::Io, lookup_failure_text(rc)});
  for (;;) {
    int wait_ms = deadline.poll_timeout_ms();
    timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    rc = gai_suspend(list, 1, wait_ms < 0 ? nullptr : &ts);
    if (rc == 0 || rc == EAI_ALLDONE) break;
    if (rc == EAI_INTR) continue;
    if (rc == EAI_AGAIN && !deadline.expired()) continue;
    if (rc == EAI_AGAIN) {
      int cancelled = gai_cancel(&lookup->request);
      if (cancelled == EAI_ALLDONE) {
        if (gai_error(&lookup->request) == 0) freeaddrinfo(lookup->request.ar_result);
      } else if (cancelled != EAI_CANCELED) {
        // The resolver still writes into the request: it must outlive us.
        (void)lookup.release();
      }
      return fail(timed_out());
    }
    return fail(NetError{NetError::Kind::Io, lookup_failure_text(rc)});
  }
  rc = gai_error(&lookup->request);
  if (rc != 0) return fail(NetError{NetError::Kind::Io, lookup_failure_text(rc)});
  return AddrList(lookup->request.ar_result);
}

// --- OpenSSL over our own socket I/O -----------------------------------------
// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a closed
// connection; ours sends with MSG_NOSIGNAL.

int bio_fd(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(bio_fd(b), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int bio_read(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::recv(bio_fd(b), data, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO* new_socket_bio(int fd) {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bridge socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  if (!method) return nullptr;
  BIO* b = BIO_new(method);
  if (b) BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return b;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

NetError setup_error(const char* what) { return {NetError::Kind::TlsSetup, openssl_error_text(what)}; }

// OpenSSL's default verify paths, but for the bundle file of the system: without
// SSL_CERT_FILE only the hashed certificate directory (SSL_CERT_DIR or OpenSSL's
// own), whose certificates are read one at a time as a chain needs them; on Debian
// it holds the bundle's certificates, and reading the whole bundle costs every
// process some 20 ms.
bool trust_default_paths(SSL_CTX* ctx) {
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

// The client configuration, made once per trust setting (SSL_CERT_FILE and
// SSL_CERT_DIR as they are now) and shared by every connection, so a named bundle
// is read once per process; a changed setting gets a configuration of its own.
NetResult<SSL_CTX*> client_context() {
  // Kept to the end of the process, never freed: OpenSSL may be cleaned up first.
  static auto& contexts = *new std::map<std::string, SSL_CTX*>();
  auto setting = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? "=" + std::string(v) : std::string();
  };
  std::string key = setting(X509_get_default_cert_file_env()) + '\0' + setting(X509_get_default_cert_dir_env());
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail(setup_error("cannot create the TLS context"));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> owner(ctx, SSL_CTX_free);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return fail(setup_error("cannot set the minimum TLS version"));
  if (!trust_default_paths(ctx)) return fail(setup_error("cannot load the trusted certificates"));
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify reads as an ordinary end of stream.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Read what has arrived, many records at a time, instead of one read for each
  // record's header and one for its body: a large message is thousands of records.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
  return contexts.emplace(std::move(key), owner.release()).first->second;
}

// A new connection object per handshake over the shared configuration.
NetResult<SSL*> new_tls_client(int fd, const std::string& host) {
  if (host.empty()) return fail(NetError{NetError::Kind::TlsSetup, "no server name to verify the certificate against"});
  TRY(SSL_CTX * ctx, client_context());
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return fail(setup_error("cannot create the TLS connection"));
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_owner(ssl, SSL_free);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(host)) {
    // RFC 6066: no server name indication for address literals.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
      return fail(setup_error("cannot set the address to verify"));
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1)
      return fail(setup_error("cannot set the server name to verify"));
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
      return fail(setup_error("cannot set the server name indication"));
  }
  BIO* bio = new_socket_bio(fd);
  if (!bio) return fail(setup_error("cannot create the TLS transport"));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_connect_state(ssl);
  return ssl_owner.release();
}

}  // namespace

NetStream::~NetStream() { close(); }

NetStream::NetStream(NetStream&& other) noexcept : fd_(other.fd_), ssl_(other.ssl_) {
  other.fd_ = -1;
  other.ssl_ = nullptr;
}

NetStream& NetStream::operator=(NetStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    ssl_ = other.ssl_;
    other.fd_ = -1;
    other.ssl_ = nullptr;
  }
  return *this;
}

void NetStream::close() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

NetStream NetStream::adopt(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return NetStream(fd);
}

NetResult<void> NetStream::wait_for(short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd_, events, 0};
    int rc = ::poll(&p, 1, deadline.poll_timeout_ms());
    if (rc > 0) return {};
    if (rc == 0) return fail(timed_out());
    if (errno != EINTR) return fail(io_error(errno));
  }
}

NetResult<NetStream> NetStream::connect(const std::string& host, uint16_t port, Deadline deadline) {
  TRY(AddrList addrs, resolve(host, port, deadline));
  std::optional<NetError> last;
  for (addrinfo* a = addrs.get(); a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = io_error(errno);
      continue;
    }
    NetStream stream(fd);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = io_error(errno);
        continue;
      }
      auto waited = stream.wait_for(POLLOUT, deadline);
      if (!waited) {
        if (waited.error().kind == NetError::Kind::TimedOut) return fail(waited.error());
        last = waited.error();
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        last = io_error(err);
        continue;
      }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return stream;
  }
  if (last) return fail(*last);
  return fail(NetError{NetError::Kind::Io, "could not resolve to any address"});
}

NetResult<void> NetStream::start_tls(const std::string& host, Deadline deadline) {
  if (fd_ < 0) return fail(io_error(EBADF));
  TRY(SSL * ssl, new_tls_client(fd_, host));
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int err = SSL_get_error(ssl, rc);
    NetResult<void> waited;
    if (err == SSL_ERROR_WANT_READ) {
      waited = wait_for(POLLIN, deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      waited = wait_for(POLLOUT, deadline);
    } else {
      std::string text;
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        text = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
      } else if (err == SSL_ERROR_SYSCALL && errno != 0) {
        text = os_error_text(errno);
      } else if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
        text = "the server closed the connection during the handshake";
      } else {
        text = openssl_error_text("handshake failed");
      }
      SSL_free(ssl);
      return fail(NetError{NetError::Kind::TlsHandshake, text});
    }
    if (!waited) {
      SSL_free(ssl);
      NetError e = waited.error();
      if (e.kind != NetError::Kind::TimedOut) e.kind = NetError::Kind::TlsHandshake;
      return fail(e);
    }
  }
  ssl_ = ssl;
  return {};
}

NetResult<size_t> NetStream::read_some(char* buf, size_t size, Deadline deadline) {
  if (fd_ < 0) return fail(io_error(EBADF));
  if (size == 0) return size_t{0};
  for (;;) {
    short want = POLLIN;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      size_t got = 0;
      if (SSL_read_ex(ssl_, buf, size, &got) == 1) return got;
      int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_ZERO_RETURN) return size_t{0};
      if (err == SSL_ERROR_WANT_WRITE) {
        want = POLLOUT;
      } else if (err != SSL_ERROR_WANT_READ) {
        if (err == SSL_ERROR_SYSCALL && errno != 0) return fail(io_error(errno));
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return size_t{0};
        return fail(NetError{NetError::Kind::Io, openssl_error_text("TLS read failed")});
      }
    } else {
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail(io_error(errno));
    }
    TRY_STATUS(wait_for(want, deadline));
  }
}

NetResult<void> NetStream::write_all(std::string_view bytes, Deadline deadline) {
  if (fd_ < 0) return fail(io_error(EBADF));
  while (!bytes.empty()) {
    short want = POLLOUT;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      size_t put = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) == 1) {
        bytes.remove_prefix(put);
        continue;
      }
      int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_WANT_READ) {
        want = POLLIN;
      } else if (err != SSL_ERROR_WANT_WRITE) {
        if (err == SSL_ERROR_SYSCALL && errno != 0) return fail(io_error(errno));
        return fail(NetError{NetError::Kind::Io, openssl_error_text("TLS write failed")});
      }
    } else {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail(io_error(errno));
    }
    TRY_STATUS(wait_for(want, deadline));
  }
  return {};
}

}  // namespace bridge
