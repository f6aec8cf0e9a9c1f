#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "cli/process.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  bridge::prepare_standard_streams();
  // Errors travel back as values; this only catches what a library throws, so that
  // even then the process ends with a message.
  std::optional<std::string> error;
  try {
    auto args = bridge::process_arguments(argc, argv);
    auto outcome = args ? bridge::run(*args) : bridge::Status(bridge::fail(args.error()));
    if (!outcome) error = outcome.error();
  } catch (const std::exception& e) {
    error = std::string("internal error: ") + e.what();
  } catch (...) {
    error = "internal error: unknown exception";
  }
  std::cout.flush();
  if (error) {
    std::cerr << "parvel-bridge: " << *error << "\n" << std::flush;
    return 1;
  }
  return 0;
}
