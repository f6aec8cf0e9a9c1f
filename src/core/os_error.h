// Operating-system errors as the program writes them inside error texts.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace bridge {

// "{message} (os error {n})": err is an errno value on POSIX systems, a system
// error code (GetLastError, WSAGetLastError) on Windows.
std::string os_error_text(int err);

// Reads a whole file; the error is the operating-system text.
Result<std::string> read_file_bytes(const std::string& path);

}  // namespace bridge
