// Stands in for Vemo.exe; its protocol is in stub_protocol.h.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "stub_protocol.h"
#include "verification/handles.h"

namespace {

// Creates or opens the named manual-reset event and waits for it.
bool WaitForEvent(const std::wstring& name, DWORD limitMs) {
  const vemo::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  if (!event) return false;
  return WaitForSingleObject(event.get(), limitMs) == WAIT_OBJECT_0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  namespace stub = vemo::stub;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 1;
  const vemo::ScopeExit freeArguments([argv] { LocalFree(argv); });

  if (argc == 3 && std::wstring_view(argv[1]) == stub::ExitOnSwitch) return WaitForEvent(argv[2], INFINITE) ? 0 : 1;

  const std::filesystem::path self = stub::OwnPath();
  if (!stub::WriteRecordOfThisProcess(self)) return 1;
  for (const auto& [key, value] : stub::ReadControl(self)) {
    if (key == stub::StayUntilKey && !WaitForEvent(stub::FromUtf8(value), stub::StayLimitMs)) return 1;
  }
  return 0;
}
