// Standard output into a pipe that takes nothing: a write must end with an error.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/os_error.h"
#include "core/platform.h"

namespace bridge {
namespace {

struct WriteOutcome {
  std::string text;
  Status status;
};

DWORD WINAPI write_text(void* arg) {
  auto* outcome = static_cast<WriteOutcome*>(arg);
  outcome->status = write_standard_output(outcome->text);
  return 0;
}

// A full pipe in non-blocking mode: WriteFile reports success with 0 bytes written.
// Written again and again, the text would never go out.
TEST(StandardOutput, FullNonBlockingPipeFailsTheWrite) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr));
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, write_end));

  WriteOutcome outcome{std::string(1 << 20, 'x'), {}};
  HANDLE writer = CreateThread(nullptr, 0, write_text, &outcome, 0, nullptr);
  ASSERT_NE(writer, nullptr);
  // Only a safety net for the fault itself, a write that never returns.
  bool ended = WaitForSingleObject(writer, 20000) == WAIT_OBJECT_0;
  if (!ended) TerminateThread(writer, 1);
  CloseHandle(writer);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(write_end);
  CloseHandle(read_end);

  ASSERT_TRUE(ended) << "the write still goes on after 20 s";
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error(), os_error_text(ERROR_WRITE_FAULT));
}

}  // namespace
}  // namespace bridge
