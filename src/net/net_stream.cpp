/*
 * Connects TCP sockets, optionally runs TLS over them, and moves bytes with waits bounded by a
 * Deadline. Reads, writes and the handshake share one pattern: try the operation first, wait for
 * the direction it asks for only when it would block, then try again. A NetStream owns its socket
 * and, once start_tls has succeeded, an SSL object; a null ssl_ means plain TCP. TLS traffic
 * reaches the socket through a BIO defined here, and the SSL objects are made from contexts cached
 * per set of trusted locations.
 */
#include "net/net_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "fmt/format.h"
#include "net/socket.h"
#include "net/trust_store.h"

namespace bridge {
namespace {

using socket_io::io_error;
using socket_io::timed_out;

// The most specific text OpenSSL has queued, or the fallback.
std::string openssl_error_text(const char* fallback) {
  // Takes the newest entry and empties the queue, so that nothing old is left to confuse a later
  // SSL_get_error on this thread.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  // Null when OpenSSL has no reason text for the code; the generic form with the number is used
  // then.
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// --- OpenSSL over our own socket I/O -----------------------------------------
// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a closed
// connection; ours sends through socket_io, which never does.

int bio_fd(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

// The retry flag is how SSL_get_error tells "wait until writable" from a real failure, so a flag
// left by an earlier call is cleared first.
int bio_write(BIO* b, const char* data, int len) noexcept {
  BIO_clear_retry_flags(b);
  long n = socket_io::send_some(bio_fd(b), data, static_cast<size_t>(len));
  if (n < 0 && socket_io::is_transient(socket_io::last_error())) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

// A result of 0 sets no retry flag: the peer has closed, and waiting would bring nothing.
int bio_read(BIO* b, char* data, int len) noexcept {
  BIO_clear_retry_flags(b);
  long n = socket_io::recv_some(bio_fd(b), data, static_cast<size_t>(len));
  if (n < 0 && socket_io::is_transient(socket_io::last_error())) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

// Nothing is buffered here, so a flush has no work, but it must report success or the handshake
// would fail. Other commands answer 0, not supported.
long bio_ctrl(BIO*, int cmd, long, void*) noexcept { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write through a BIO until it is marked initialised. No destroy
// callback is set, so freeing the BIO leaves the socket open for NetStream::close.
int bio_create(BIO* b) noexcept {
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
  // The descriptor itself is stored in the pointer-sized field, with no allocation to free; bio_fd
  // converts it back.
  if (b) BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return b;
}

// `what` is used only when OpenSSL has queued no error of its own.
NetError setup_error(const char* what) { return {NetError::Kind::TlsSetup, openssl_error_text(what)}; }

// The client configuration, made once per trust setting (the trusted locations as
// the environment names them now) and shared by every connection, so a named
// bundle is read once per process; a changed setting gets a configuration of its own.
NetResult<SSL_CTX*> client_context() {
  // Kept to the end of the process, never freed: OpenSSL may be cleaned up first.
  static auto& contexts = *new std::vector<std::pair<TrustedLocations, SSL_CTX*>>();
  // One snapshot serves as both the lookup key and the source of the certificates, so a context
  // always matches its key.
  TrustedLocations where = trusted_locations();
  for (const auto& [trusted, made] : contexts)
    if (trusted == where) return made;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail(setup_error("cannot create the TLS context"));
  // Frees the context on every early return. Only a fully configured one enters the list, so a
  // later call after a failure tries again from the start.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> owner(ctx, SSL_CTX_free);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return fail(setup_error("cannot set the minimum TLS version"));
  if (auto trusted = trust_system_roots(ctx, where); !trusted)
    return fail(NetError{NetError::Kind::TlsSetup, trusted.error()});
  // By default a client completes the handshake even when the certificate fails verification; this
  // makes it stop.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify reads as an ordinary end of stream.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Read what has arrived, many records at a time, instead of one read for each
  // record's header and one for its body: a large message is thousands of records.
  SSL_CTX_set_read_ahead(ctx, 1);
  // Read-ahead can take only what the buffer holds; this is room for nearly sixteen full 16 KiB
  // records. Received data may therefore sit inside the SSL object while the socket is idle, so
  // read_some must try SSL_read_ex before it waits.
  SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
  contexts.emplace_back(std::move(where), owner.release());
  return contexts.back().second;
}

// A new connection object per handshake over the shared configuration.
NetResult<SSL*> new_tls_client(int fd, const std::string& host) {
  // OpenSSL takes an empty name as "check no name", which would accept a valid certificate issued
  // for any host.
  if (host.empty()) return fail(NetError{NetError::Kind::TlsSetup, "no server name to verify the certificate against"});
  TRY(SSL_CTX * ctx, client_context());
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return fail(setup_error("cannot create the TLS connection"));
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_owner(ssl, SSL_free);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (socket_io::is_ip_literal(host)) {
    // RFC 6066: no server name indication for address literals.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
      return fail(setup_error("cannot set the address to verify"));
  } else {
    // A wildcard must fill its whole label: "*.example.com" can match, "mail*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1)
      return fail(setup_error("cannot set the server name to verify"));
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
      return fail(setup_error("cannot set the server name indication"));
  }
  BIO* bio = new_socket_bio(fd);
  if (!bio) return fail(setup_error("cannot create the TLS transport"));
  // Passing the same BIO for both directions hands over its single reference, so SSL_free releases
  // it and nothing here may.
  SSL_set_bio(ssl, bio, bio);
  SSL_set_connect_state(ssl);
  return ssl_owner.release();
}

}  // namespace

NetStream::~NetStream() { close(); }

// The source is emptied so that its destructor does not close the socket that now belongs here.
NetStream::NetStream(NetStream&& other) noexcept : fd_(other.fd_), ssl_(other.ssl_) {
  other.fd_ = -1;
  other.ssl_ = nullptr;
}

NetStream& NetStream::operator=(NetStream&& other) noexcept {
  // Without this check a self-move would close the very connection it should keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    ssl_ = other.ssl_;
    other.fd_ = -1;
    other.ssl_ = nullptr;
  }
  return *this;
}

// Resetting both members makes a second call, such as the destructor's, do nothing. SSL_free sends
// no close_notify.
void NetStream::close() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) socket_io::close_socket(fd_);
  fd_ = -1;
}

// Non-blocking mode is what keeps the deadlines: on a blocking socket a receive could wait past
// them.
NetStream NetStream::adopt(int fd) {
  socket_io::set_nonblocking(fd);
  return NetStream(fd);
}

NetResult<void> NetStream::wait_for(bool for_write, Deadline deadline) {
  return socket_io::wait_ready(fd_, for_write, deadline);
}

// The one deadline covers the lookup and all connection attempts together; it does not start again
// for each address.
NetResult<NetStream> NetStream::connect(const std::string& host, uint16_t port, Deadline deadline) {
  TRY(std::vector<socket_io::Address> addresses, socket_io::resolve(host, port, deadline));
  std::optional<NetError> last;
  for (const auto& address : addresses) {
    auto started = socket_io::start_connect(address);
    if (!started) {
      last = started.error();
      continue;
    }
    // Owns the socket from here on, so each `continue` below closes it before the next address is
    // tried.
    NetStream stream(started->fd);
    if (started->in_progress) {
      auto waited = stream.wait_for(true, deadline);
      if (!waited) {
        // The time is used up for the remaining addresses too, so a timeout ends the loop; other
        // errors move on to the next address.
        if (waited.error().kind == NetError::Kind::TimedOut) return fail(waited.error());
        last = waited.error();
        continue;
      }
      // Becoming writable only says that the attempt has ended; the socket's error tells whether
      // it succeeded.
      if (int err = socket_io::connect_error(stream.fd_); err != 0) {
        last = io_error(err);
        continue;
      }
    }
    socket_io::set_no_delay(stream.fd_);
    return stream;
  }
  // Each failed attempt sets `last`, so it is empty only when the resolver returned no addresses.
  if (last) return fail(*last);
  return fail(NetError{NetError::Kind::Io, "could not resolve to any address"});
}

// Fills the context cache, where start_tls finds the result as long as the trusted locations stay
// the same.
NetResult<void> NetStream::prepare_tls() {
  TRY_STATUS(client_context());
  return {};
}

// On failure the socket stays open and ssl_ null, so the stream still counts as plain TCP and the
// caller has to give it up.
NetResult<void> NetStream::start_tls(const std::string& host, Deadline deadline) {
  if (fd_ < 0) return fail(io_error(socket_io::bad_socket_error()));
  TRY(SSL * ssl, new_tls_client(fd_, host));
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, where an old entry would turn a plain
    // "wait" into a failure. Clearing the socket error lets 0 mean below that no system call
    // failed.
    ERR_clear_error();
    socket_io::clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    int err = SSL_get_error(ssl, rc);
    NetResult<void> waited;
    if (err == SSL_ERROR_WANT_READ) {
      waited = wait_for(false, deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      waited = wait_for(true, deadline);
    } else {
      std::string text;
      long verify = SSL_get_verify_result(ssl);
      // Asked first because it names the reason, such as an expired certificate, where the queue
      // has only a general verification error.
      if (verify != X509_V_OK) {
        ERR_clear_error();
        text = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
      } else if (err == SSL_ERROR_SYSCALL && socket_io::last_error() != 0) {
        text = os_error_text(socket_io::last_error());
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
      // A timeout keeps its kind so that callers can tell it apart; any other failed wait counts
      // as a failed handshake.
      if (e.kind != NetError::Kind::TimedOut) e.kind = NetError::Kind::TlsHandshake;
      return fail(e);
    }
  }
  // Set only after the handshake is complete, so read_some and write_all never use a half-made
  // session.
  ssl_ = ssl;
  return {};
}

NetResult<size_t> NetStream::read_some(char* buf, size_t size, Deadline deadline) {
  if (fd_ < 0) return fail(io_error(socket_io::bad_socket_error()));
  // The caller cannot tell this 0 from end of stream, so a loop that reads until 0 must pass a
  // buffer with room.
  if (size == 0) return size_t{0};
  for (;;) {
    bool for_write = false;
    if (ssl_) {
      ERR_clear_error();
      socket_io::clear_error();
      size_t got = 0;
      if (SSL_read_ex(ssl_, buf, size, &got) == 1) return got;
      // The _ex functions return 0 on every failure, hence the constant.
      int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_ZERO_RETURN) return size_t{0};
      // TLS may have to send protocol data of its own before it can go on reading.
      if (err == SSL_ERROR_WANT_WRITE) {
        for_write = true;
      } else if (err != SSL_ERROR_WANT_READ) {
        int sys = socket_io::last_error();
        if (err == SSL_ERROR_SYSCALL && sys != 0) return fail(io_error(sys));
        // No system error and nothing queued: the peer closed without close_notify, which counts
        // as end of stream, like a 0 from recv_some.
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return size_t{0};
        return fail(NetError{NetError::Kind::Io, openssl_error_text("TLS read failed")});
      }
    } else {
      long n = socket_io::recv_some(fd_, buf, size);
      if (n >= 0) return static_cast<size_t>(n);
      int sys = socket_io::last_error();
      if (!socket_io::is_transient(sys)) return fail(io_error(sys));
    }
    // Readiness may mean only part of a TLS record, so the loop can come back here several times;
    // the deadline is a fixed point in time, so repeated waits do not extend it.
    TRY_STATUS(wait_for(for_write, deadline));
  }
}

// After an error part of the data may already be sent, and how much is not reported, so the caller
// cannot resume the message. Empty input succeeds without touching the socket.
NetResult<void> NetStream::write_all(std::string_view bytes, Deadline deadline) {
  if (fd_ < 0) return fail(io_error(socket_io::bad_socket_error()));
  while (!bytes.empty()) {
    bool for_write = true;
    if (ssl_) {
      ERR_clear_error();
      socket_io::clear_error();
      size_t put = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) == 1) {
        bytes.remove_prefix(put);
        continue;
      }
      // `bytes` stays unchanged on this path, as OpenSSL requires an interrupted write to be
      // repeated with the same data and length.
      int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_WANT_READ) {
        for_write = false;
      } else if (err != SSL_ERROR_WANT_WRITE) {
        int sys = socket_io::last_error();
        if (err == SSL_ERROR_SYSCALL && sys != 0) return fail(io_error(sys));
        return fail(NetError{NetError::Kind::Io, openssl_error_text("TLS write failed")});
      }
    } else {
      long n = socket_io::send_some(fd_, bytes.data(), bytes.size());
      if (n >= 0) {
        // A send may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      int sys = socket_io::last_error();
      if (!socket_io::is_transient(sys)) return fail(io_error(sys));
    }
    TRY_STATUS(wait_for(for_write, deadline));
  }
  return {};
}

}  // namespace bridge
