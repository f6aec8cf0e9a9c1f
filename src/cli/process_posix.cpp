#include "cli/process.h"

namespace bridge {

// The arguments arrive split already, as the bytes they are.
Result<std::vector<std::string>> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace bridge
