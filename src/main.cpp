#include <optional>
#include <string>

#include "cli/process.h"
#include "cli/run.h"
#include "core/platform.h"
#include "core/request_secrets.h"
#include "core/text.h"

int main(int argc, char** argv) {
  // Errors travel back as values; a command or a tool call that throws is answered
  // inside its request. This catches only what throws outside one, so that even
  // then the process ends with a message.
  std::optional<std::string> error;
  // A reader that goes away must fail the write, and so the run, with an error
  // instead of ending the process by a signal with nothing said.
  bridge::ignore_broken_pipe_signal();
  try {
    auto args = bridge::process_arguments(argc, argv);
    auto outcome = args ? bridge::run(*args) : bridge::Status(bridge::fail(args.error()));
    if (!outcome) error = outcome.error();
  } catch (...) {
    // Outside a request no secret has been read, but a library's text may still hold
    // control characters.
    error = bridge::escape_control_characters(bridge::internal_error_text());
  }
  if (error) {
    // Nothing more can be said if standard error cannot be written.
    (void)bridge::write_standard_error(bridge::error_output(*error));
    return 1;
  }
  return 0;
}
