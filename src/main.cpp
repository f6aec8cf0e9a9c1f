#include <iostream>

#include "cli/process.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  bridge::prepare_standard_streams();
  auto args = bridge::process_arguments(argc, argv);
  auto outcome = args ? bridge::run(*args) : bridge::Status(bridge::fail(args.error()));
  std::cout.flush();
  if (!outcome) {
    std::cerr << "parvel-bridge: " << outcome.error() << "\n" << std::flush;
    return 1;
  }
  return 0;
}
