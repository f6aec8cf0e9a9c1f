#include "imap_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace bridge::testing {
namespace {

ImapClient wired_client(int& peer, ReaderLimits limits) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  peer = fds[1];
  return ImapClient(NetStream::adopt(fds[0]), limits);
}

void write_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the client went away
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace

ImapWire::ImapWire(const std::string& server_bytes, ReaderLimits limits)
    : client_(wired_client(peer_, limits)) {
  serve(server_bytes);
}

ImapWire::~ImapWire() {
  if (writer_.joinable()) writer_.join();
  if (peer_ >= 0) ::close(peer_);
}

void ImapWire::serve(std::string bytes) {
  if (writer_.joinable()) writer_.join();
  if (bytes.size() < 64 * 1024) {
    write_all(peer_, bytes);
    return;
  }
  writer_ = std::thread([fd = peer_, b = std::move(bytes)] { write_all(fd, b); });
}

void ImapWire::hang_up() {
  if (writer_.joinable()) writer_.join();
  ::shutdown(peer_, SHUT_WR);
}

std::string ImapWire::sent() {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{peer_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool ImapWire::client_hung_up() {
  char c;
  pollfd p{peer_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && ::recv(peer_, &c, 1, MSG_PEEK) == 0;
}

}  // namespace bridge::testing
