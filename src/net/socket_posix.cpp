/*
 * Implements the socket layer with POSIX calls and glibc's asynchronous resolver. A lookup runs in
 * the background while the caller waits for it until the deadline, and its result is copied into
 * plain Address values. Each address can then go to start_connect, which returns a non-blocking
 * descriptor; if the connect is still in progress, wait_ready followed by connect_error gives its
 * outcome. Errors travel through errno, so it must be read before another call can change it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "fmt/format.h"
#include "net/socket.h"

namespace bridge::socket_io {
namespace {

// The request keeps pointers to the host, service and hints, so they live together in one heap
// object that can be left behind whole if the resolver is still using it.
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

// EAI_SYSTEM only says that the cause is in errno; other codes have their own text.
std::string lookup_failure_text(int rc) {
  if (rc == EAI_SYSTEM) return fmt::format("failed to lookup address information: {}", os_error_text(errno));
  return fmt::format("failed to lookup address information: {}", gai_strerror(rc));
}

// getaddrinfo_a, so that a slow resolver cannot outlast the deadline.
NetResult<AddrList> lookup_addresses(const std::string& host, uint16_t port, Deadline deadline) {
  auto lookup = std::make_unique<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list each address once per type, and connect would
  // try duplicates.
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
    // Splits milliseconds into seconds and nanoseconds: 2500 becomes 2 s and 500000000 ns. A
    // negative wait means no limit and passes a null pointer instead.
    timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    rc = gai_suspend(list, 1, wait_ms < 0 ? nullptr : &ts);
    // EAI_ALLDONE means the request had finished before the wait began. Either way, success or
    // failure of the lookup itself comes from gai_error below.
    if (rc == 0 || rc == EAI_ALLDONE) break;
    if (rc == EAI_INTR) continue;
    // Here EAI_AGAIN is the wait running out, not a resolver failure, so the loop goes on while
    // the deadline has time left.
    if (rc == EAI_AGAIN && !deadline.expired()) continue;
    if (rc == EAI_AGAIN) {
      int cancelled = gai_cancel(&lookup->request);
      // The lookup finished between the timeout and the cancel. Nothing owns its list yet, so it
      // is freed here.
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

}  // namespace

NetResult<std::vector<Address>> resolve(const std::string& host, uint16_t port, Deadline deadline) {
  TRY(AddrList list, lookup_addresses(host, port, deadline));
  return copy_addresses(list.get(), [](const addrinfo* a) { return a->ai_next; });
}

NetResult<Connecting> start_connect(const Address& address) {
  // Setting both flags at creation leaves no moment in which a child process started by another
  // thread could inherit the socket.
  int fd = ::socket(address.family, address.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) return fail(io_error(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                static_cast<socklen_t>(address.length)) == 0)
    return Connecting{fd, false};
  // Saved first because close may overwrite errno.
  int err = errno;
  if (err == EINPROGRESS) return Connecting{fd, true};
  ::close(fd);
  return fail(io_error(err));
}

// Reading SO_ERROR also clears it, so the outcome can be asked for only once.
int connect_error(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

void set_no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_nonblocking(int fd) {
  // The present flags are read first so that adding O_NONBLOCK keeps the others.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void close_socket(int fd) { ::close(fd); }

// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE that
// could end the process.
long send_some(int fd, const char* data, size_t size) {
  return static_cast<long>(::send(fd, data, size, MSG_NOSIGNAL));
}

long recv_some(int fd, char* data, size_t size) { return static_cast<long>(::recv(fd, data, size, 0)); }

bool is_ip_literal(const std::string& host) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of IPv4. "::1" matches,
  // while "[::1]" and "localhost" do not.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

int last_error() { return errno; }
void clear_error() { errno = 0; }
bool is_transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }
int bad_socket_error() { return EBADF; }

// A signal restarts the poll with the timeout computed afresh. Error and hang-up events also count
// as ready, leaving the next socket call to report the cause.
NetResult<void> wait_ready(int fd, bool for_write, Deadline deadline) {
  for (;;) {
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    int rc = ::poll(&p, 1, deadline.poll_timeout_ms());
    if (rc > 0) return {};
    if (rc == 0) return fail(timed_out());
    if (errno != EINTR) return fail(io_error(errno));
  }
}

}  // namespace bridge::socket_io
