// Sets an environment variable for one test and restores the old value after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "test_platform.h"

namespace bridge::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) { set_environment(name_, value); }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace bridge::testing
