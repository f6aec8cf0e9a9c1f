/*
 * Socket, folder and environment helpers for the tests on POSIX systems, each a thin layer over
 * system calls. Setup helpers throw when a call fails, while the send, receive and accept helpers
 * pass -1 back to the test. Descriptors are plain ints that the caller must close.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "test_platform.h"

namespace bridge::testing {

SocketPair make_socket_pair() {
  int fds[2];
  // Close-on-exec keeps a program started by a test from inheriting an end and holding the stream
  // open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {fds[0], fds[1]};
}

Listener listen_on_loopback() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is 0, so bind picks a free one; getsockname must follow to read it back.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback listener");
  return {listener, ntohs(addr.sin_port)};
}

int accept_connection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

void close_socket(int fd) { ::close(fd); }

long send_bytes(int fd, const char* data, size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long recv_bytes(int fd, char* data, size_t size, bool peek) {
  return static_cast<long>(::recv(fd, data, size, peek ? MSG_PEEK : 0));
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

void shutdown_sending(int fd) { ::shutdown(fd, SHUT_WR); }

std::filesystem::path make_temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bridge-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string missing_folder_error_text() { return "No such file or directory (os error 2)"; }

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace bridge::testing
