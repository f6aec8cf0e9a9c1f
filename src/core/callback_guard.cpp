/*
 * Rethrows the kept exception so that internal_error_text can word it inside a handler.
 */
#include "core/callback_guard.h"

#include "core/request_secrets.h"

namespace bridge {

std::string CallbackGuard::error_text() const {
  if (!caught_) return {};
  try {
    std::rethrow_exception(caught_);
  } catch (...) {
    return internal_error_text();
  }
}

}  // namespace bridge
