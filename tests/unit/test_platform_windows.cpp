/*
 * The same test helpers built on Winsock and the Win32 API. Sockets travel through the tests as
 * ints and are turned back into SOCKET values at each call. Winsock is started when the first
 * listener is made, and a socket pair begins with a listener too, so either one must come before
 * other socket calls. Setup failures throw; send, receive and accept report -1.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "core/platform.h"
#include "test_platform.h"

namespace bridge::testing {
namespace {

// Going through unsigned int avoids sign extension: an int holding 0x80000000 becomes that same
// value in a 64-bit SOCKET, not 0xFFFFFFFF80000000.
SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }

void ensure_winsock() {
  // The static runs WSAStartup once per process and keeps the result, so after a failure each
  // later call throws as well.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

}  // namespace

Listener listen_on_loopback() {
  ensure_winsock();
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // With port 0 the system picks one during bind, and getsockname then fills it in for the
  // returned Listener.
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback listener");
  return {static_cast<int>(listener), ntohs(addr.sin_port)};
}

int accept_connection(int listener) {
  SOCKET peer = ::accept(as_socket(listener), nullptr, nullptr);
  return peer == INVALID_SOCKET ? -1 : static_cast<int>(peer);
}

// Windows has no socketpair(): a listener on the loopback interface joins the two ends.
SocketPair make_socket_pair() {
  Listener listener = listen_on_loopback();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(listener.port);
  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The connection completes in the listener's backlog before accept is called, so one thread can
  // do both ends in turn.
  if (client == INVALID_SOCKET || ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("loopback connect");
  int peer = accept_connection(listener.fd);
  // The listener has done its work once the pair is joined; closing it leaves the accepted
  // connection open.
  close_socket(listener.fd);
  if (peer < 0) throw std::runtime_error("loopback accept");
  // Without TCP_NODELAY, small writes could be held back to be merged, which would upset tests
  // that depend on timing.
  BOOL one = TRUE;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  ::setsockopt(as_socket(peer), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return {static_cast<int>(client), peer};
}

void close_socket(int fd) { ::closesocket(as_socket(fd)); }

long send_bytes(int fd, const char* data, size_t size) {
  return ::send(as_socket(fd), data, static_cast<int>(size), 0);
}

long recv_bytes(int fd, char* data, size_t size, bool peek) {
  return ::recv(as_socket(fd), data, static_cast<int>(size), peek ? MSG_PEEK : 0);
}

bool readable_now(int fd) {
  WSAPOLLFD p{};
  p.fd = as_socket(fd);
  p.events = POLLRDNORM;
  // The timeout of 0 makes this a look without waiting; POLLHUP covers a peer that has closed.
  return WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLRDNORM | POLLHUP));
}

void shutdown_sending(int fd) { ::shutdown(as_socket(fd), SD_SEND); }

std::filesystem::path make_temp_folder() {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("bridge-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    // CreateDirectoryW fails on a name that exists, so success means the folder is new. The
    // process id separates parallel test programs, the counter separates calls, and a leftover
    // folder just costs one attempt.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The system's own message, looked up here without the program's code.
std::string missing_folder_error_text() {
  wchar_t buffer[512];
  // IGNORE_INSERTS leaves placeholders such as %1 in the message as they are, since no arguments
  // are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_PATH_NOT_FOUND, 0, buffer, 512, nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  std::string text;
  for (DWORD i = 0; i < n; ++i) text += static_cast<char>(buffer[i]);  // English system texts are ASCII
  // 3 is the value of ERROR_PATH_NOT_FOUND, which Windows gives for a missing folder, where POSIX
  // gives 2.
  return text + " (os error 3)";
}

// _putenv_s keeps the C runtime's copy (getenv) and the process environment
// (GetEnvironmentVariableW) in step; an empty value removes the variable.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace bridge::testing
