// Keeps Wine's desktop process up for the whole test session.
//
// The first window of a Wine session starts the desktop process, and the
// wineserver closes it about a second after the last other process using the
// desktop has gone; the next window then starts it again. Started by a test,
// it would hold CTest's output pipe (CTest then waits for it until the test
// times out), and a window created while it shuts down fails. So the session
// starts one holder with this program, its output on /dev/null, and the
// holder keeps a window until the session's wineserver is ended.
#include <windows.h>

//   wine_warmup.exe                     create a window once and exit
//   wine_warmup.exe hold <ready file>   keep it; create <ready file> once it exists
int wmain(int argc, wchar_t** argv) {
  HWND window = CreateWindowExW(0, L"STATIC", L"desktop holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
  if (window == nullptr) return 1;
  if (argc > 2) {
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    for (;;) Sleep(INFINITE);
  }
  DestroyWindow(window);
  return 0;
}
