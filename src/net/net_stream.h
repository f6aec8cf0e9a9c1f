// A TCP connection, optionally secured with TLS, whose every read and write
// waits at most until a Deadline. Plain blocking semantics over non-blocking
// sockets and poll(); no threads.
//
//   auto s = NetStream::connect("imap.example.com", 993, Deadline::after(60s));
//   s->start_tls("imap.example.com", deadline);   // implicit TLS or after STARTTLS
//   s->write_all("a1 NOOP\r\n", deadline);
//   s->read_some(buf, sizeof buf, deadline);       // 0 bytes: the peer closed
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/deadline.h"

typedef struct ssl_st SSL;

namespace bridge {

struct NetError {
  enum class Kind {
    Io,            // the operating system's or the TLS layer's failure on an open stream
    TimedOut,      // the deadline passed
    TlsSetup,      // the TLS client configuration could not be built
    TlsHandshake,  // the handshake or the certificate check failed
  };
  Kind kind;
  // Operating-system failures read "{message} (os error {n})"; TLS ones OpenSSL's text.
  std::string text;
};

template <class T>
using NetResult = Result<T, NetError>;

class NetStream {
 public:
  NetStream() = default;
  ~NetStream();
  NetStream(NetStream&& other) noexcept;
  NetStream& operator=(NetStream&& other) noexcept;
  NetStream(const NetStream&) = delete;
  NetStream& operator=(const NetStream&) = delete;

  // Resolves the host and tries its addresses in order; the first that connects wins.
  // Without any address: "could not resolve to any address".
  static NetResult<NetStream> connect(const std::string& host, uint16_t port, Deadline deadline);
  // Takes ownership of a connected socket (tests use a socketpair).
  static NetStream adopt(int fd);

  // Builds the TLS client configuration that start_tls uses, the trusted certificates
  // included, so that one that cannot be built stops a connection before it starts.
  static NetResult<void> prepare_tls();
  // Runs a TLS handshake over the connection (TLS 1.2 at least, the certificates of
  // net/trust_store.h, SNI for host names only, the name or IP literal checked against the
  // certificate). Bytes read before it are the caller's to discard.
  NetResult<void> start_tls(const std::string& host, Deadline deadline);

  // Reads what is available, waiting for at least one byte; 0 means end of stream.
  NetResult<size_t> read_some(char* buf, size_t size, Deadline deadline);
  NetResult<void> write_all(std::string_view bytes, Deadline deadline);

  bool is_open() const { return fd_ >= 0; }
  // Closes the socket without any goodbye.
  void close();

 private:
  explicit NetStream(int fd) : fd_(fd) {}
  NetResult<void> wait_for(bool for_write, Deadline deadline);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

}  // namespace bridge
