// The linked libraries start no thread of their own when the program starts: each short
// command would pay for it, and Wine reports a thread still starting when the process
// ends. (A static GIO once scanned the registry's file associations on a thread at every
// start.)
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using QueryThread = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kThreadStartAddress = 9;  // ThreadQuerySetWin32StartAddress

// Threads of this process besides the caller, leaving out the system's thread-pool
// workers (they start in ntdll: the loader's own, on Windows 10 and later).
int other_threads() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
  auto base = reinterpret_cast<const char*>(ntdll);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const char* end = base + nt->OptionalHeader.SizeOfImage;

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID != GetCurrentProcessId() || t.th32ThreadID == GetCurrentThreadId())
      continue;
    const char* start = nullptr;
    HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.th32ThreadID);
    if (h) {
      query(h, kThreadStartAddress, &start, sizeof start, nullptr);
      CloseHandle(h);
    }
    if (!(start >= base && start < end)) ++count;
  }
  CloseHandle(snap);
  return count;
}

// In a process of its own (a death-test child), so that no earlier test's threads count.
TEST(StartupThreads, NoneBesidesTheMainThread) {
  EXPECT_EXIT(
      {
        int n = other_threads();
        std::fprintf(stderr, "threads besides the main one: %d\n", n);
        std::exit(n == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
