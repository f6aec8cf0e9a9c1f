/*
 * Turns Windows error codes into UTF-8 texts and reads whole files through a handle. Both work
 * with wide text at the system boundary, and the read function reports its failures through
 * os_error_text.
 */
#include <windows.h>

#include <string>

#include "core/os_error.h"
#include "core/wide_text_windows.h"
#include "fmt/format.h"

namespace bridge {

std::string os_error_text(int err) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS leaves placeholders
  // such as %1 as they are, since no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(err), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = n > 0 ? lossy_utf8(from_wide(std::wstring_view(buffer, n))) : std::string();
  if (buffer) LocalFree(buffer);
  // The system's texts end with a line break.
  message = trim(message);
  if (message.empty()) message = fmt::format("Unknown error {}", err);
  return fmt::format("{} (os error {})", message, err);
}

Result<std::string> read_file_bytes(const std::string& path) {
  HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(static_cast<int>(GetLastError())));
  std::string out;
  LARGE_INTEGER size{};
  // Only a reservation: the end of the file is found by a read that succeeds with 0 bytes.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
      // Taken before CloseHandle, which may set another error code.
      int err = static_cast<int>(GetLastError());
      CloseHandle(file);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(file);
  return out;
}

}  // namespace bridge
