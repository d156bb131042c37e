// Run once when the test session's wineserver starts. Creating the first
// window of a Wine session starts Wine's desktop process, which lives as long
// as the server: started from here it holds /dev/null, while started by a
// test it would hold CTest's output pipe (CTest would then wait for it until
// the test timed out) and could make a concurrent window creation fail.
#include <windows.h>

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"warmup", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  DestroyWindow(window);
  return 0;
}
