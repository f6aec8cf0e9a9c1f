// Runs a program with environment variables that Wine sets itself when a Windows
// process starts from Linux (USERPROFILE, from its own profile): each variable
// BRIDGE_SET_<NAME> of this process becomes <NAME> in the child's environment. The
// rest of the command line, exactly as given, is the child's command line; standard
// streams are inherited, the child's exit status is returned.
//   wine with_environment.exe program.exe arguments...
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The command line after this program's own name (the C runtime's rules for it:
// quotes toggle, no escapes), and the blanks after it.
const wchar_t* rest_of_command_line() {
  const wchar_t* p = GetCommandLineW();
  bool quoted = false;
  for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p)
    if (*p == L'"') quoted = !quoted;
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

void apply_prefixed_variables() {
  const std::wstring prefix = L"BRIDGE_SET_";
  std::vector<std::pair<std::wstring, std::wstring>> sets;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* v = block; *v; v += wcslen(v) + 1) {
    std::wstring entry(v);
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos || entry.compare(0, prefix.size(), prefix) != 0) continue;
    sets.emplace_back(entry.substr(prefix.size(), eq - prefix.size()), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : sets) {
    SetEnvironmentVariableW(name.c_str(), value.c_str());
    SetEnvironmentVariableW((prefix + name).c_str(), nullptr);
  }
}

}  // namespace

int main() {
  apply_prefixed_variables();
  std::wstring command = rest_of_command_line();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return 127;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
