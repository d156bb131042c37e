// An application on its compiler's default standard that uses the client
// through its one public header.
#include <windows.h>

#include <filesystem>

#include "vemo/updater.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  vemo::Updater updater;
  updater.Initialize(nullptr, std::filesystem::temp_directory_path() / L"Vemo");
  updater.Check();
  updater.Shutdown();
  return updater.GetStatus().installedCopy ? 0 : 1;
}
