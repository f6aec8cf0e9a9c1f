// What the operating system tells the program about its files, its environment and
// its standard streams, behind one interface for POSIX systems and Windows.
// Paths and texts are UTF-8; the Windows side converts them to wide text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace bridge {

// A path of the program's text and back: the bytes as they are on POSIX systems,
// UTF-8 and wide text on Windows.
std::filesystem::path path_from_text(const std::string& text);
std::string path_text(const std::filesystem::path& path);

// The path names something that exists and is not a folder (links followed).
bool is_existing_file(const std::string& path);
// The path names a regular file (links followed).
bool is_regular_file(const std::string& path);
// c separates the components of a path: '/' on POSIX systems, '\' and '/' on Windows.
bool is_path_separator(char c);

// The full path of the running executable, when the system can tell it.
std::optional<std::string> executable_path();

// An environment variable as the program sees it: the bytes on POSIX systems; on
// Windows the wide value as UTF-8, an unpaired surrogate as WTF-8 (so is_valid_utf8
// tells whether the value is valid Unicode). Absent when the variable is not set.
std::optional<std::string> environment_value(const char* name);

// Writing to a reader that went away fails with an error instead of a signal.
void ignore_broken_pipe_signal();
// Reads what standard input has, waiting for at least one byte; 0 at the end of
// input. The error is the system's text.
Result<size_t> read_standard_input(char* buf, size_t size);
// Every text the program shows goes out through these, unbuffered: they return once
// the system took all of it, writing again after a partial write. Into a pipe or a
// file they write the UTF-8 bytes as they are, on every platform. A Windows console
// takes the text as UTF-16 instead, whatever its code page (invalid UTF-8 shows as
// U+FFFD there). The error is the system's text. On Windows a write that reports
// success with nothing taken (a full pipe in non-blocking mode) fails with "write
// fault" rather than being tried again for ever.
Status write_standard_output(std::string_view text);
Status write_standard_error(std::string_view text);

}  // namespace bridge
