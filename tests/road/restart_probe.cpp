// Runs one PrepareRestart from wherever this program has been copied, so a
// test can choose what lies beside the running executable (no helper, or a
// file that is not a program). Writes what it saw, one item a line, UTF-8:
//   result (1/0), state, message, ready event held (1/0), helper held (1/0)
//   probe.exe <cache directory> <installer path> <result file>
#include <windows.h>

#include <fstream>
#include <string>

#include "support/updater_access.h"
#include "vemo/updater.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  vemo::Updater updater;
  updater.Initialize(nullptr, argv[1]);
  vemo::UpdateStatus ready;
  ready.state = vemo::UpdateState::ReadyToRestart;
  ready.installedCopy = true;
  vemo::UpdaterTestAccess::Publish(updater, ready);
  vemo::UpdaterTestAccess::SetInstallerPath(updater, argv[2]);

  const bool started = updater.PrepareRestart();
  const vemo::UpdateStatus status = updater.GetStatus();
  const bool eventHeld = vemo::UpdaterTestAccess::ReadyEvent(updater) != nullptr;
  const HANDLE helper = vemo::UpdaterTestAccess::HelperProcess(updater);
  if (helper != nullptr) WaitForSingleObject(helper, 60000);

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << (started ? 1 : 0) << "\n"
      << static_cast<int>(status.state) << "\n"
      << status.message << "\n"
      << (eventHeld ? 1 : 0) << "\n"
      << (helper != nullptr ? 1 : 0) << "\n";
  return out ? 0 : 3;
}
