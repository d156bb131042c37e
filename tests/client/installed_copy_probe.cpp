// installed_copy_probe.exe [cache-dir]: a stand-in application that only
// initializes an Updater against the real per-user uninstall key and exits
// with UpdateStatus::installedCopy (1 or 0) as its code.
#include <windows.h>

#include <filesystem>

#include "vemo/updater.h"

int wmain(int argc, wchar_t** argv) {
  vemo::Updater updater;
  updater.Initialize(nullptr, argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path());
  return updater.GetStatus().installedCopy ? 1 : 0;
}
