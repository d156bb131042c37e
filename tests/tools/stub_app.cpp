// Stands in for Vemo.exe; its protocol is in stub_protocol.h.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "stub_protocol.h"
#include "verification/handles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  namespace stub = vemo::stub;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 1;
  const vemo::ScopeExit freeArguments([argv] { LocalFree(argv); });

  if (argc == 3 && std::wstring_view(argv[1]) == stub::ExitOnSwitch) {
    const vemo::UniqueHandle exitEvent(CreateEventW(nullptr, TRUE, FALSE, argv[2]));
    if (!exitEvent) return 1;
    return WaitForSingleObject(exitEvent.get(), INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
  }
  return stub::WriteRecordOfThisProcess(stub::OwnPath()) ? 0 : 1;
}
