#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/os_error.h"
#include "core/platform.h"

namespace bridge {

std::filesystem::path path_from_text(const std::string& text) { return text; }
std::string path_text(const std::filesystem::path& path) { return path.string(); }

bool is_existing_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // c_str() ends at the first NUL for stat, so without this test a path "a\0b" would be judged by
  // the file "a".
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool is_path_separator(char c) { return c == '/'; }

// The link is read from /proc, so a system without it gives no path rather than an error.
std::optional<std::string> executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.string();
}

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// With the signal ignored, a write to a closed pipe returns EPIPE, which write_standard_output
// reports as an error.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

Result<size_t> read_standard_input(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status write_standard_output(std::string_view text) { return write_all(STDOUT_FILENO, text); }
Status write_standard_error(std::string_view text) { return write_all(STDERR_FILENO, text); }

}  // namespace bridge
