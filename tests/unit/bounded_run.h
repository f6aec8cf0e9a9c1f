// Runs a piece of work in a child process with a cap on its address space and
// on its run time, so a test can show that hostile input costs neither many
// gigabytes nor many seconds. The caps are generous: they catch a quadratic or
// exponential cost, not a slow machine.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace bridge::testing {

// Empty when the work returned true within the caps; else what went wrong
// ("ran out of memory", "took more than N s", "failed").
std::string run_bounded(const std::function<bool()>& work, size_t extra_megabytes, unsigned seconds);

}  // namespace bridge::testing
