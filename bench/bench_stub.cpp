// The bare processes the benchmarks compare against, and the stand-in for the
// installed application:
//   bench_stub hash <file> <event name>   hash the file with a bare BCrypt
//                                         loop, then set the event
//   bench_stub idle <process id>          wait until that process ends, so a
//                                         run that dies leaves nothing behind
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string_view>

#include "bench_support.h"
#include "verification/handles.h"

using namespace vemo;

namespace {

int Run(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring_view(argv[1]) == L"hash") {
    bench::BareSha256File(argv[2]);
    UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (!event) return 3;
    SetEvent(event.get());
    return 0;
  }
  if (argc == 3 && std::wstring_view(argv[1]) == L"idle") {
    UniqueHandle owner(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10))));
    if (!owner) return 3;
    WaitForSingleObject(owner.get(), INFINITE);
    return 0;
  }
  return 2;
}

}  // namespace

// A GUI-subsystem program like the helper, so both pay the same start-up.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  const ScopeExit freeArguments([argv] { LocalFree(argv); });
  return Run(argc, argv);
}
