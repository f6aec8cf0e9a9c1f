// Keeps the desktop of a Wine session open while the tests run. Wine starts the
// desktop process (explorer.exe /desktop) from the first program that needs it and
// closes it a second after the last such program ends; started from a program under
// test it would inherit that program's standard streams and hold them open, so a test
// waiting for the end of the output would wait for ever. This program holds the
// desktop until its standard input ends.
#include <windows.h>

int main() {
  // Any window function attaches the process to the desktop (and starts it).
  GetDesktopWindow();
  char buf[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  return 0;
}
