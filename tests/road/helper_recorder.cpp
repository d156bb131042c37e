// Stands in for the update helper in the restart hand-off tests. Driven by
// the environment it inherits from the test:
//   VEMO_RECORDER_LOG     file that receives, in UTF-16, the raw command line,
//                         a LF, and the current directory
//   VEMO_RECORDER_HOLD    name of an event to wait for (60 s at most) first
//   VEMO_RECORDER_SIGNAL  "1": signal the ready event named by argument 2,
//                         as the real helper does once it has verified all
// Always exits with 0: the client must not look at the exit code.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

void Record(const std::wstring& logPath) {
  wchar_t directory[32768];
  const DWORD length = GetCurrentDirectoryW(32768, directory);
  const std::wstring text = std::wstring(GetCommandLineW()) + L"\n" + std::wstring(directory, length);
  const HANDLE file = CreateFileW(logPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring logPath = Environment(L"VEMO_RECORDER_LOG");
  if (!logPath.empty()) Record(logPath);

  const std::wstring hold = Environment(L"VEMO_RECORDER_HOLD");
  if (!hold.empty()) {
    const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
    if (release != nullptr) {
      WaitForSingleObject(release, 60000);
      CloseHandle(release);
    }
  }

  if (Environment(L"VEMO_RECORDER_SIGNAL") == L"1") {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments != nullptr && count == 4) {
      const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[2]);
      if (ready != nullptr) {
        SetEvent(ready);
        CloseHandle(ready);
      }
    }
    LocalFree(arguments);
  }
  return 0;
}
