// A point in monotonic time after which a network wait gives up.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

namespace bridge {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No limit.
  static Deadline never() { return Deadline(); }
  static Deadline after(std::chrono::milliseconds d) { return Deadline(Clock::now() + d); }
  static Deadline at(Clock::time_point t) { return Deadline(t); }

  // The nearer of two deadlines.
  Deadline earlier_of(const Deadline& other) const {
    if (!when_) return other;
    if (!other.when_) return *this;
    return Deadline(std::min(*when_, *other.when_));
  }

  bool expired() const { return when_ && Clock::now() >= *when_; }

  // The wait for poll(): -1 without a limit, 0 when passed, else milliseconds rounded up.
  int poll_timeout_ms() const {
    if (!when_) return -1;
    auto left = *when_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }

 private:
  Deadline() = default;
  explicit Deadline(Clock::time_point t) : when_(t) {}
  std::optional<Clock::time_point> when_;
};

}  // namespace bridge
