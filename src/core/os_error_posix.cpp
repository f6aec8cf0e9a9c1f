/*
 * Turns errno values into error texts and reads whole files through a descriptor, closing it on
 * each path out after a successful open.
 */
#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fmt/format.h"

namespace bridge {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

Result<std::string> read_file_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  // Opening a folder read-only succeeds on POSIX systems, so it is turned away here, before any
  // read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  std::string out;
  // The size is only a hint for the reservation; the loop reads until read() returns 0, so a file
  // reporting size 0 is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may change errno.
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace bridge
