// Initialize in a separate application process that reads the real per-user
// uninstall key (these tests hold the CTest resource lock uninstall_key):
// the probe is copied into and around an install location and run from
// each place, and its exit code is its installedCopy.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/registry.h"
#include "support/test_files.h"
#include "verification/handles.h"
#include "verification/install_location.h"

namespace vemo {
namespace {

std::filesystem::path ProbePath() {
  return std::filesystem::path(ExecutablePath()).parent_path() / L"installed_copy_probe.exe";
}

// Runs the program at `exe` to its end and returns its exit code.
DWORD RunToEnd(const std::filesystem::path& exe, const std::filesystem::path& cache) {
  std::wstring commandLine = L"\"" + exe.wstring() + L"\" \"" + cache.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      exe.parent_path().c_str(), &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return ~0u;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  // Generous bound: only here so a hung child cannot outlive the test.
  if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    WaitForSingleObject(process.get(), INFINITE);
    ADD_FAILURE() << "the probe did not end";
  }
  DWORD code = ~0u;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

enum class Registry { Absent, Location, LocationWithSeparator };

struct InstalledCopyCase {
  const char* name;
  Registry registry;
  bool installedExecutablePresent;  // the probe copied to <location>\bin/64bit/Vemo.exe
  bool runInstalled;                // run that copy; otherwise a copy in <dir>\elsewhere
  DWORD exitCode;
};

void PrintTo(const InstalledCopyCase& c, std::ostream* out) { *out << c.name; }

class InstalledCopy : public testing::TestWithParam<InstalledCopyCase> {};

TEST_P(InstalledCopy, ProcessReportsWhetherItIsTheInstalledExecutable) {
  const InstalledCopyCase& c = GetParam();
  test::TempDir root(L"installed-copy");
  const std::filesystem::path location = root / L"Vemo";
  const std::filesystem::path cache = root / L"cache";
  const std::filesystem::path installed = InstalledExecutablePath(location.wstring());
  const std::filesystem::path elsewhere = root / L"elsewhere" / L"Vemo.exe";
  std::filesystem::create_directories(location);
  if (c.installedExecutablePresent) {
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file(ProbePath(), installed);
  }
  if (!c.runInstalled) {
    std::filesystem::create_directories(elsewhere.parent_path());
    std::filesystem::copy_file(ProbePath(), elsewhere);
  }

  test::DeleteUninstallKey();
  const ScopeExit removeKey([] { test::DeleteUninstallKey(); });
  if (c.registry == Registry::Location) test::SetInstallLocationValue(location.wstring());
  if (c.registry == Registry::LocationWithSeparator) test::SetInstallLocationValue(location.wstring() + L"\\");

  EXPECT_EQ(RunToEnd(c.runInstalled ? installed : elsewhere, cache), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Layouts, InstalledCopy,
                         testing::ValuesIn(std::vector<InstalledCopyCase>{
                             {"RunFromInstallLocation", Registry::Location, true, true, 1},
                             {"RunFromInstallLocationGivenWithSeparator", Registry::LocationWithSeparator, true,
                              true, 1},
                             {"CopyRunOutsideInstallLocation", Registry::Location, true, false, 0},
                             {"InstalledExecutableMissing", Registry::Location, false, false, 0},
                             {"NotInstalled", Registry::Absent, true, true, 0},
                         }),
                         [](const testing::TestParamInfo<InstalledCopyCase>& info) { return info.param.name; });

// The installed copy on the Wine prefix's drive C:, with the registry and
// the running program naming it through different drive letters (C: and
// drive Z:'s way to the same folder), as a substituted or mapped drive and
// its target would on Windows.
struct PathFormCase {
  const char* name;
  bool locationThroughDriveZ;  // otherwise the registry names drive C:
  bool runThroughDriveZ;       // otherwise the probe is started as C:\...
};

void PrintTo(const PathFormCase& c, std::ostream* out) { *out << c.name; }

class InstalledCopyPathForms : public testing::TestWithParam<PathFormCase> {};

TEST_P(InstalledCopyPathForms, AreTheInstalledCopy) {
  const PathFormCase& c = GetParam();
  test::TempDir root(L"installed-copy-forms", test::DriveCRoot());
  const std::filesystem::path location = root / L"Vemo";
  const std::filesystem::path installed = InstalledExecutablePath(location.wstring());
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(ProbePath(), installed);

  test::DeleteUninstallKey();
  const ScopeExit removeKey([] { test::DeleteUninstallKey(); });
  test::SetInstallLocationValue(c.locationThroughDriveZ ? test::ThroughDriveZ(location).wstring()
                                                        : location.wstring());

  EXPECT_EQ(RunToEnd(c.runThroughDriveZ ? test::ThroughDriveZ(installed) : installed, root / L"cache"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, InstalledCopyPathForms,
                         testing::ValuesIn(std::vector<PathFormCase>{
                             {"LocationOnDriveCRunThroughDriveZ", false, true},
                             {"LocationThroughDriveZRunOnDriveC", true, false},
                         }),
                         [](const testing::TestParamInfo<PathFormCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vemo
