// VemoUpdater.exe: a GUI-subsystem program without a window, so starting it
// never flashes a console. Everything happens in RunUpdateHelper.
#include <windows.h>
#include <shellapi.h>

#include "helper/update_helper.h"
#include "verification/handles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return static_cast<int>(vemo::HelperExitCode::InvalidArguments);
  const vemo::ScopeExit freeArguments([argv] { LocalFree(argv); });
  const vemo::FailureNotifier noNotifier;
  return vemo::RunUpdateHelper(argc, argv, noNotifier);
}
