// VemoUpdater.exe itself, where the process boundary matters: its command
// line as Windows splits it, its process exit code, the warning box path
// (under Wine a headless MessageBoxW returns at once), and the hold on the
// installer while it waits for the parent. The helper reads the real
// per-user uninstall key, so these tests run under the "uninstall_key" lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "helper_test_support.h"
#include "stub_protocol.h"
#include "support/registry.h"
#include "support/signing.h"
#include "support/test_files.h"

namespace vemo::test {
namespace {

class HelperProcess : public ::testing::Test {
 protected:
  HelperProcess() {
    // Where the client starts it from: a copy in the cache directory.
    helperCopy = staged.cacheDir / L"VemoUpdater-1.exe";
    std::filesystem::copy_file(HelperProgram(), helperCopy);
    SetInstallLocationValue(staged.InstallLocation());
  }

  ~HelperProcess() override {
    SetEvent(ready.get());
    parent.reset();
    helper.reset();
    DeleteUninstallKey();
  }

  std::wstring Quoted(const std::wstring& text) const { return L"\"" + text + L"\""; }

  std::wstring StandardCommandLine() const {
    return Quoted(helperCopy.wstring()) + L" " + std::to_wstring(parent->id()) + L" " + ready.name() + L" " +
           Quoted(staged.installer.wstring());
  }

  // Starts the helper, waits for it and for whatever it started.
  DWORD RunHelper(const std::wstring& commandLine) {
    helper = std::make_unique<ChildProcess>(helperCopy, commandLine);
    const DWORD code = helper->Wait();
    signalled = ready.IsSignalled();
    SetEvent(ready.get());
    if (parent) parent->Wait();
    WaitForChildrenOf(helper->get());
    return code;
  }

  void ExpectRelaunched() {
    const auto record = stub::ReadRecord(staged.installedExe);
    ASSERT_TRUE(record.has_value()) << "the application was not started again";
    EXPECT_EQ(record->commandLine, Quoted(staged.InstalledExecutableText()));
    EXPECT_EQ(record->currentDirectory, staged.InstallLocation() + L"\\bin\\64bit");
  }

  StagedUpdate staged;
  ReadyEvent ready;
  std::filesystem::path helperCopy;
  std::unique_ptr<ChildProcess> parent;
  std::unique_ptr<ChildProcess> helper;
  // Whether the helper had set the ready event when it ended.
  bool signalled = false;
};

struct CommandLineCase {
  const char* name;
  // After the helper's own quoted path; "<pid>", "<event>", "<no-event>" and
  // "<installer>" are replaced as in the in-process table.
  std::wstring tail;
  DWORD expected;
};

class HelperCommandLine : public HelperProcess, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(HelperCommandLine, IsSplitByWindowsAndChecked) {
  parent = StartParent(staged.installedExe, ready.name());
  std::wstring tail = GetParam().tail;
  const auto replace = [&tail](std::wstring_view token, const std::wstring& value) {
    for (std::size_t at = tail.find(token); at != std::wstring::npos; at = tail.find(token, at + value.size())) {
      tail.replace(at, token.size(), value);
    }
  };
  replace(L"<pid>", std::to_wstring(parent->id()));
  replace(L"<no-event>", ready.name() + L".absent");
  replace(L"<event>", ready.name());
  replace(L"<installer>", Quoted(staged.installer.wstring()));
  EXPECT_EQ(RunHelper(Quoted(helperCopy.wstring()) + L" " + tail), GetParam().expected);
  EXPECT_FALSE(signalled);
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installer))) << "the installer ran";
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installedExe))) << "the application was started";
}

const CommandLineCase kCommandLineCases[] = {
    {"TwoArgumentsOnly", L"<pid> <event>", 2},
    {"FourArguments", L"<pid> <event> <installer> extra", 2},
    {"QuotedEmptyEntryOne", L"\"\" <event> <installer>", 2},
    {"EntryOneHex", L"0x1A <event> <installer>", 2},
    {"QuotedTrailingSpace", L"\"12 \" <event> <installer>", 2},
    {"QuotedLeadingSpaceAccepted", L"\" 42\" <no-event> <installer>", 3},
    {"NoSuchEvent", L"<pid> <no-event> <installer>", 3},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HelperCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperProcess, RefusalIsExitCode4) {
  parent = StartParent(staged.installedExe, ready.name());
  staged.WriteSidecar(SignedManifest(staged.FieldsFor(staged.installerBytes), GenerateSigningKey()));
  EXPECT_EQ(RunHelper(StandardCommandLine()), 4u);
  EXPECT_FALSE(signalled);
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installer)));
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installedExe)));
}

struct ExitCodeCase {
  const char* name;
  DWORD installerCode;
};

class HelperExitCodes : public HelperProcess, public ::testing::WithParamInterface<ExitCodeCase> {};

TEST_P(HelperExitCodes, TheInstallersCodeIsTheProcessExitCode) {
  stub::WriteInstallerControl(staged.installer, GetParam().installerCode);
  parent = StartParent(staged.installedExe, ready.name());
  EXPECT_EQ(RunHelper(StandardCommandLine()), GetParam().installerCode);
  EXPECT_TRUE(signalled);
  const auto installerRecord = stub::ReadRecord(staged.installer);
  ASSERT_TRUE(installerRecord.has_value()) << "the installer did not run";
  EXPECT_EQ(installerRecord->commandLine,
            ExpectedInstallerCommandLine(staged.installer.wstring(), staged.InstallLocation()));
  EXPECT_EQ(installerRecord->currentDirectory, staged.InstallLocation());
  ExpectRelaunched();
}

// Non-zero codes go through the warning box, which Wine dismisses at once.
const ExitCodeCase kExitCodeCases[] = {
    {"Success", 0},
    {"Failure1", 1},
    {"StatusDllNotFound", 0xC0000135u},
    {"TopBitOnly", 0x80000001u},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExitCodeCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HelperExitCodes, ::testing::ValuesIn(kExitCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperProcess, InstallerThatIsNotAProgramIsExitCode6AndReopens) {
  staged.WriteInstaller(PatternBytes(70000, 5));
  staged.WriteSidecar(SignedManifest(staged.FieldsFor(staged.installerBytes)));
  parent = StartParent(staged.installedExe, ready.name());
  EXPECT_EQ(RunHelper(StandardCommandLine()), 6u);
  EXPECT_TRUE(signalled);
  ExpectRelaunched();
}

TEST_F(HelperProcess, InstallerCanOnlyBeReadWhileTheParentIsAwaited) {
  const ReadyEvent release;
  parent = StartParent(staged.installedExe, release.name());
  helper = std::make_unique<ChildProcess>(helperCopy, StandardCommandLine());
  const HANDLE waitables[] = {ready.get(), helper->get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waitables, FALSE, 120000), WAIT_OBJECT_0)
      << "the helper ended (or hung) instead of signalling";

  const std::wstring moved = staged.installer.wstring() + L".moved";
  {
    const UniqueFile forWriting(CreateFileW(staged.installer.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD writeError = GetLastError();
    EXPECT_FALSE(static_cast<bool>(forWriting));
    EXPECT_EQ(writeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_FALSE(MoveFileW(staged.installer.c_str(), moved.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(staged.installer.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  {
    const UniqueFile forReading(CreateFileW(staged.installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(static_cast<bool>(forReading));
    char head[2] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(forReading.get(), head, sizeof(head), &read, nullptr));
    EXPECT_EQ(std::string(head, read), "MZ");
  }
  EXPECT_TRUE(std::filesystem::exists(staged.installer));
  EXPECT_FALSE(std::filesystem::exists(moved));

  SetEvent(release.get());
  EXPECT_EQ(helper->Wait(), 0u);
  parent->Wait();
  WaitForChildrenOf(helper->get());
  EXPECT_TRUE(stub::ReadRecord(staged.installer).has_value());
  ExpectRelaunched();
  // Released once the installer has run.
  EXPECT_TRUE(MoveFileW(staged.installer.c_str(), moved.c_str()));
}

}  // namespace
}  // namespace vemo::test
