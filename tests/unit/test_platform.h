// What the unit tests need from the operating system, for POSIX systems and Windows:
// connected socket pairs, temporary folders, environment variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bridge::testing {

// Two connected stream sockets (a socketpair, or a loopback TCP pair on Windows).
struct SocketPair {
  int client;
  int peer;
};
SocketPair make_socket_pair();
// A TCP listener on 127.0.0.1, on a port the system chose.
struct Listener {
  int fd;
  uint16_t port;
};
Listener listen_on_loopback();
// The next connection waiting on the listener (blocking); -1 on failure.
int accept_connection(int listener);
void close_socket(int fd);
// One blocking send or receive on a test's own end: the byte count or -1.
long send_bytes(int fd, const char* data, size_t size);
long recv_bytes(int fd, char* data, size_t size, bool peek = false);
// Bytes (or the end of the stream) can be read at once.
bool readable_now(int fd);
// No more bytes from this end: the other end reads the end of the stream.
void shutdown_sending(int fd);

// A new, empty folder under the system's temporary folder.
std::filesystem::path make_temp_folder();

// The error text of opening a file in a folder that does not exist, as the program
// writes operating-system errors ("{system's message} (os error {n})").
std::string missing_folder_error_text();

// Sets (or, with no value, removes) an environment variable of this process.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace bridge::testing
