// The platform's sockets under NetStream: POSIX sockets or Windows Sockets. A socket
// is an int on both (a Windows socket handle keeps its value in 32 bits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/os_error.h"
#include "net/deadline.h"
#include "net/net_stream.h"

namespace bridge::socket_io {

// One address of a host, as the system's resolver gave it.
struct Address {
  int family = 0, socktype = 0, protocol = 0;
  std::array<unsigned char, 128> bytes{};  // the socket address (sockaddr_storage)
  int length = 0;
};

// The host's addresses for TCP, in the resolver's order; the lookup ends at the deadline.
NetResult<std::vector<Address>> resolve(const std::string& host, uint16_t port, Deadline deadline);

// The addresses of a resolver's list (addrinfo, ADDRINFOEXW: the same fields).
template <class Info, class Next>
std::vector<Address> copy_addresses(const Info* first, Next next) {
  std::vector<Address> out;
  for (const Info* a = first; a; a = next(a)) {
    Address address{a->ai_family, a->ai_socktype, a->ai_protocol, {}, static_cast<int>(a->ai_addrlen)};
    if (a->ai_addrlen > address.bytes.size()) continue;
    std::memcpy(address.bytes.data(), a->ai_addr, a->ai_addrlen);
    out.push_back(address);
  }
  return out;
}

// A non-blocking socket whose connect has begun: done at once, or in progress (wait
// until it can be written, then ask connect_error).
struct Connecting {
  int fd;
  bool in_progress;
};
NetResult<Connecting> start_connect(const Address& address);
// The outcome of a connect that was in progress: 0 or the system's error.
int connect_error(int fd);
// Sends small writes at once (no Nagle delay).
void set_no_delay(int fd);

void set_nonblocking(int fd);
void close_socket(int fd);

// One send or receive without waiting: the byte count, or -1 with last_error() set.
// A send never raises a signal.
long send_some(int fd, const char* data, size_t size);
long recv_some(int fd, char* data, size_t size);

// The error of the last failed socket call on this thread, and clearing it.
int last_error();
void clear_error();
// The error says "try again later" (would block, interrupted).
bool is_transient(int err);
// The error of an operation on a closed stream.
int bad_socket_error();

// The host is an IPv4 or IPv6 address literal.
bool is_ip_literal(const std::string& host);

// Waits until the socket can be read (or written); TimedOut when the deadline passes.
NetResult<void> wait_ready(int fd, bool for_write, Deadline deadline);

inline NetError io_error(int err) { return {NetError::Kind::Io, os_error_text(err)}; }
inline NetError timed_out() { return {NetError::Kind::TimedOut, "timed out"}; }

}  // namespace bridge::socket_io
