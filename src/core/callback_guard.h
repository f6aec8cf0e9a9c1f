// A function handed to a C library (libcurl's write, read and debug callbacks,
// say) must not let a C++ exception unwind through the library's frames: they
// may have no unwind information, the library's state is left half-changed, and
// a callback run from a destructor (libcurl reading QUIT's reply inside
// curl_easy_cleanup) ends the process. Such a function is declared noexcept and
// runs its body through a CallbackGuard, which keeps the exception and gives the
// library its abort value; the caller, back in its own frames, reports the kept
// exception as its error.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

namespace bridge {

class CallbackGuard {
 public:
  // The body's result; `aborted` when it throws, and for every later call once
  // one has thrown: the callbacks of one transfer share a guard, and none goes
  // on after another failed.
  template <class Body>
  std::invoke_result_t<Body&> run(std::invoke_result_t<Body&> aborted, Body&& body) noexcept {
    if (caught_) return aborted;
    try {
      return body();
    } catch (...) {
      caught_ = std::current_exception();
      return aborted;
    }
  }

  bool failed() const noexcept { return static_cast<bool>(caught_); }
  // "internal error: {what}" for the kept exception, worded as internal_error_text()
  // words an exception that reaches a front end; empty when none was kept.
  std::string error_text() const;

 private:
  std::exception_ptr caught_;
};

}  // namespace bridge
