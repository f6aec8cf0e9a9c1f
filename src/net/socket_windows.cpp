/*
 * Implements the same socket layer over Winsock, with an event-driven name lookup in place of a
 * blocking one. Sockets travel as int and are turned back into SOCKET at each system call. Winsock
 * must be started before its first use, so the functions that may be a caller's first contact with
 * it call ensure_winsock. Errors come from WSAGetLastError, not errno, and are read before a
 * further call can replace them.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>

#include "core/wide_text_windows.h"
#include "fmt/format.h"
#include "net/socket.h"

// In ws2_32 since Windows 8; MinGW-w64's headers do not declare them.
extern "C" {
INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);
INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
}

namespace bridge::socket_io {
namespace {

// The static local makes WSAStartup run once, on the first call, even when several threads arrive
// together; later calls cost almost nothing.
void ensure_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Goes through unsigned so that the widening to 64 bits adds zeros. A handle of 0x80000000 is
// negative as an int, and a direct cast would give 0xFFFFFFFF80000000.
SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }

std::string lookup_failure_text(int rc) {
  return fmt::format("failed to lookup address information: {}", os_error_text(rc));
}

// One asynchronous name lookup. The system writes into it until the lookup completes.
struct Lookup {
  OVERLAPPED overlapped{};
  ADDRINFOEXW* result = nullptr;
  HANDLE cancel = nullptr;
  std::wstring host;
  std::wstring service;
  // Must not run while the lookup is pending, since the system would still write to the result and
  // signal the event. The timeout path therefore gives up ownership instead of destroying the
  // object.
  ~Lookup() {
    if (result) FreeAddrInfoExW(result);
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  }
};

// GetAddrInfoExW completing on an event, so that the wait ends at the deadline
// (getaddrinfo has no time-out on Windows).
NetResult<std::unique_ptr<Lookup>> lookup_addresses(const std::string& host, uint16_t port,
                                                    Deadline deadline) {
  auto lookup = std::make_unique<Lookup>();
  lookup->host = to_wide(host);
  lookup->service = std::to_wstring(port);
  // A manual-reset event that starts unsignalled: it stays set after completion, so a lookup that
  // finishes before the wait begins is not missed.
  lookup->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!lookup->overlapped.hEvent)
    return fail(NetError{NetError::Kind::Io, lookup_failure_text(static_cast<int>(GetLastError()))});
  ADDRINFOEXW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  // There are three outcomes: 0 when the answer is ready at once, WSA_IO_PENDING when the event
  // will announce it, and any other value as an immediate failure. The last two arguments give no
  // callback and receive the handle for cancelling.
  int rc = GetAddrInfoExW(lookup->host.c_str(), lookup->service.c_str(), NS_DNS, nullptr, &hints,
                          &lookup->result, nullptr, &lookup->overlapped, nullptr, &lookup->cancel);
  if (rc == WSA_IO_PENDING) {
    int wait_ms = deadline.poll_timeout_ms();
    DWORD waited = WaitForSingleObject(lookup->overlapped.hEvent,
                                       wait_ms < 0 ? INFINITE : static_cast<DWORD>(wait_ms));
    // Anything but a signalled event, including a failed wait, is reported as a timeout.
    if (waited != WAIT_OBJECT_0) {
      // Cancelling only asks the lookup to stop; its completion can come after this call returns.
      if (lookup->cancel) GetAddrInfoExCancel(&lookup->cancel);
      // The lookup may still complete into it: it must outlive us.
      (void)lookup.release();
      return fail(timed_out());
    }
    // The event says only that the lookup has ended. This gives its final status, which then takes
    // the same check as an immediate result.
    rc = GetAddrInfoExOverlappedResult(&lookup->overlapped);
  }
  if (rc != 0) return fail(NetError{NetError::Kind::Io, lookup_failure_text(rc)});
  return lookup;
}

}  // namespace

NetResult<std::vector<Address>> resolve(const std::string& host, uint16_t port, Deadline deadline) {
  ensure_winsock();
  // The lookup owns the resolver's list and frees it on return, so the addresses are copied out
  // first.
  TRY(std::unique_ptr<Lookup> lookup, lookup_addresses(host, port, deadline));
  // MinGW-w64 declares ai_next with a misspelt struct name (addrinfoexW).
  return copy_addresses(lookup->result, [](const ADDRINFOEXW* a) {
    return reinterpret_cast<const ADDRINFOEXW*>(a->ai_next);
  });
}

NetResult<Connecting> start_connect(const Address& address) {
  ensure_winsock();
  // The no-inherit flag keeps child processes from holding the connection open after this process
  // closes it.
  SOCKET s = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(io_error(WSAGetLastError()));
  int fd = static_cast<int>(s);
  set_nonblocking(fd);
  if (::connect(s, reinterpret_cast<const sockaddr*>(address.bytes.data()), address.length) == 0)
    return Connecting{fd, false};
  // Read before closesocket, which may set an error of its own.
  int err = WSAGetLastError();
  // For a non-blocking connect Winsock says WSAEWOULDBLOCK where POSIX says EINPROGRESS.
  if (err == WSAEWOULDBLOCK) return Connecting{fd, true};
  ::closesocket(s);
  return fail(io_error(err));
}

int connect_error(int fd) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(as_socket(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    err = WSAGetLastError();
  return err;
}

void set_no_delay(int fd) {
  BOOL one = TRUE;
  ::setsockopt(as_socket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void set_nonblocking(int fd) {
  ensure_winsock();
  u_long on = 1;
  ::ioctlsocket(as_socket(fd), FIONBIO, &on);
}

void close_socket(int fd) { ::closesocket(as_socket(fd)); }

long send_some(int fd, const char* data, size_t size) {
  // Winsock takes the length as an int, so larger buffers are cut to 2147483647 bytes. A request
  // for 3221225472 bytes sends at most that many, and the returned count lets write_all continue
  // with the rest.
  int n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  return ::send(as_socket(fd), data, n, 0);
}

long recv_some(int fd, char* data, size_t size) {
  // The same limit applies here; a shorter read is already normal for callers, who use the
  // returned count.
  int n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  return ::recv(as_socket(fd), data, n, 0);
}

bool is_ip_literal(const std::string& host) {
  // On Windows inet_pton belongs to Winsock and fails until it has been started, which would make
  // an address literal pass for a host name.
  ensure_winsock();
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

int last_error() { return WSAGetLastError(); }
void clear_error() { WSASetLastError(0); }
bool is_transient(int err) { return err == WSAEWOULDBLOCK || err == WSAEINTR; }
int bad_socket_error() { return WSAENOTSOCK; }

// Error and hang-up events count as ready as well, so a positive result promises only that the
// next call will not wait, not that it will succeed.
NetResult<void> wait_ready(int fd, bool for_write, Deadline deadline) {
  WSAPOLLFD p{};
  p.fd = as_socket(fd);
  p.events = for_write ? POLLWRNORM : POLLRDNORM;
  int rc = WSAPoll(&p, 1, deadline.poll_timeout_ms());
  if (rc > 0) return {};
  if (rc == 0) return fail(timed_out());
  return fail(io_error(WSAGetLastError()));
}

}  // namespace bridge::socket_io
