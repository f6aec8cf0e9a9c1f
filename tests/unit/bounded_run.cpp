#include "bounded_run.h"

#include "fmt/format.h"

#ifdef _WIN32
#include <chrono>
#include <new>

namespace bridge::testing {

// Windows has no fork: the work runs in this process and only its time is bounded
// (measured after it ends). The memory caps are checked by the POSIX build.
std::string run_bounded(const std::function<bool()>& work, size_t, unsigned seconds) {
  auto start = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    ok = work();
  } catch (const std::bad_alloc&) {
    return "ran out of memory";
  }
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds))
    return fmt::format("took more than {} s", seconds);
  return ok ? std::string() : "failed";
}

}  // namespace bridge::testing

#else

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

namespace bridge::testing {
namespace {

constexpr int kOutOfMemory = 3;

// The child's current address space, from /proc/self/statm (in pages).
size_t address_space_bytes() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::string run_bounded(const std::function<bool()>& work, size_t extra_megabytes, unsigned seconds) {
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    rlim_t cap = address_space_bytes() + (rlim_t{extra_megabytes} << 20);
    rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    alarm(seconds);
    int status = 1;
    try {
      status = work() ? 0 : 1;
    } catch (const std::bad_alloc&) {
      status = kOutOfMemory;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemory)
    return fmt::format("ran out of memory (more than {} MB)", extra_megabytes);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return fmt::format("took more than {} s", seconds);
  if (WIFSIGNALED(status)) return fmt::format("died of signal {}", WTERMSIG(status));
  return fmt::format("failed (exit status {})", WEXITSTATUS(status));
}

}  // namespace bridge::testing

#endif  // _WIN32
