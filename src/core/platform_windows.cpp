#include <windows.h>

#include <vector>

#include "core/os_error.h"
#include "core/platform.h"
#include "core/wide_text_windows.h"

namespace bridge {
namespace {

DWORD attributes(const std::string& path) {
  // The wide name is passed as a C string and would end at an embedded NUL, so such a path counts
  // as not existing.
  if (path.find('\0') != std::string::npos) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(to_wide(path).c_str());
}

std::string last_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

}  // namespace

// A narrow string would not be read as UTF-8 by the path type here, so the text is widened first.
std::filesystem::path path_from_text(const std::string& text) { return to_wide(text); }
std::string path_text(const std::filesystem::path& path) { return from_wide(path.native()); }

bool is_existing_file(const std::string& path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_regular_file(const std::string& path) {
  DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::optional<std::string> executable_path() {
  // Long paths may exceed MAX_PATH: grow until the name fits.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A name that does not fit is cut and the returned length equals the buffer size; only a
    // smaller length means the whole name is there.
    if (n < buf.size()) return from_wide(std::wstring_view(buf.data(), n));
    // The size doubles from 260, so the last attempt is made with 33280 characters.
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> environment_value(const char* name) {
  std::wstring wide_name = to_wide(name);
  // Cleared so that a "not found" left by an earlier call cannot be mistaken for the result of
  // this one.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) {
    // Set but empty, or not set at all.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call counts the terminating null, the second does not: for "abc" n is 4, then 3, and
  // the resize drops the extra character.
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  value.resize(n);
  return from_wide(value);
}

void ignore_broken_pipe_signal() {}  // Windows has no such signal: a write just fails.

Result<size_t> read_standard_input(char* buf, size_t size) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD n = 0;
  // ReadFile takes a 32-bit count; a plain cast would turn a size of 0x100000000 into 0, which
  // would look like the end of input. The caller may get fewer bytes than asked for in any case.
  DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  if (ReadFile(in, buf, want, &n, nullptr)) return static_cast<size_t>(n);
  // The writing end of the pipe was closed: the end of input.
  if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
  return fail(last_error_text());
}

namespace {

// A console draws text, not bytes: through the C runtime or WriteFile it would read
// the UTF-8 bytes in its own code page (437 or 850 on most machines), one byte at a
// time under Wine. WriteConsoleW takes the whole text as UTF-16 instead.
Status write_to_console(HANDLE console, std::string_view text) {
  std::wstring wide = to_wide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD want = rest.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(rest.size());
    DWORD n = 0;
    if (!WriteConsoleW(console, rest.data(), want, &n, nullptr)) return fail(last_error_text());
    if (n == 0) return fail(os_error_text(ERROR_WRITE_FAULT));
    rest.remove_prefix(n);
  }
  return {};
}

Status write_bytes(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD want = bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(out, bytes.data(), want, &n, nullptr)) return fail(last_error_text());
    // A pipe in non-blocking mode reports success with nothing written while it is
    // full; trying again would spin for as long as nobody reads.
    if (n == 0) return fail(os_error_text(ERROR_WRITE_FAULT));
    bytes.remove_prefix(n);
  }
  return {};
}

Status write_standard_stream(DWORD which, std::string_view text) {
  HANDLE out = GetStdHandle(which);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) return write_to_console(out, text);
  return write_bytes(out, text);
}

}  // namespace

Status write_standard_output(std::string_view text) {
  return write_standard_stream(STD_OUTPUT_HANDLE, text);
}

Status write_standard_error(std::string_view text) {
  return write_standard_stream(STD_ERROR_HANDLE, text);
}

}  // namespace bridge
