// The helper's parent check where the parent's image path and the install
// location name the installed executable through different drive letters:
// the application installed on the Wine prefix's drive C:, reached as C: on
// one side and through drive Z: on the other (as a substituted or mapped
// drive and its target would on Windows). Run in this process, with
// HKEY_CURRENT_USER redirected.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "helper_test_support.h"
#include "stub_protocol.h"
#include "support/registry.h"
#include "support/test_files.h"
#include "verification/install_location.h"

namespace vemo::test {
namespace {

struct PathFormCase {
  const char* name;
  bool locationThroughDriveZ;  // otherwise the registry names drive C:
  bool parentThroughDriveZ;    // otherwise the parent is started as C:\...
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PathFormCase& c, std::ostream* os) { *os << c.name; }

std::wstring ImagePathOf(HANDLE process) {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
  return std::wstring(buffer.data(), size);
}

class HelperPathForms : public testing::TestWithParam<PathFormCase> {
 protected:
  void TearDown() override {
    SetEvent(ready.get());
    parent.reset();
    WaitForChildrenOf(GetCurrentProcess());
  }

  ScopedHkcuOverride hkcu;
  // Its cache (installer and sidecar) is used; its install folder is not.
  StagedUpdate staged;
  TempDir installRoot{L"helper-forms", DriveCRoot()};
  ReadyEvent ready;
  std::unique_ptr<ChildProcess> parent;
};

TEST_P(HelperPathForms, AcceptTheInstalledExecutable) {
  const std::filesystem::path location = installRoot / L"Vemo";
  const std::filesystem::path installedExe = InstalledExecutablePath(location.wstring());
  std::filesystem::create_directories(installedExe.parent_path());
  std::filesystem::copy_file(StubAppProgram(), installedExe);

  const std::wstring registered =
      GetParam().locationThroughDriveZ ? ThroughDriveZ(location).wstring() : location.wstring();
  SetInstallLocationValue(registered);
  parent = StartParent(GetParam().parentThroughDriveZ ? ThroughDriveZ(installedExe) : installedExe, ready.name());

  // The premise: what the helper compares are two different texts, one per
  // drive letter.
  const std::wstring image = ImagePathOf(parent->get());
  const std::wstring expected = InstalledExecutablePath(registered).wstring();
  ASSERT_FALSE(image.empty());
  ASSERT_NE(towupper(image[0]), towupper(expected[0])) << image << " and " << expected;

  const std::int32_t code = RunHelperInProcess(
      {L"VemoUpdater.exe", std::to_wstring(parent->id()), ready.name(), staged.installer.wstring()}, [] {});
  const bool signalled = ready.IsSignalled();
  SetEvent(ready.get());
  parent->Wait();
  WaitForChildrenOf(GetCurrentProcess());

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(stub::ReadRecord(staged.installer).has_value()) << "the installer did not run";
  const auto relaunched = stub::ReadRecord(installedExe);
  ASSERT_TRUE(relaunched.has_value()) << "the application was not started again";
  EXPECT_EQ(relaunched->commandLine, L"\"" + expected + L"\"");
}

const PathFormCase kPathFormCases[] = {
    {"LocationOnDriveCParentThroughDriveZ", false, true},
    {"LocationThroughDriveZParentOnDriveC", true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, HelperPathForms, testing::ValuesIn(kPathFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo::test
