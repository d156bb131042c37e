// The helper's routine run in this process, against real files, the real
// registry (HKEY_CURRENT_USER redirected for this process), real events and
// real child processes: the stub application as parent and relaunched
// program, the stub installer as the installer.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "helper/update_helper.h"
#include "helper_test_support.h"
#include "stub_protocol.h"
#include "support/handle_slots.h"
#include "support/registry.h"
#include "support/signing.h"
#include "support/test_files.h"
#include "verification/manifest.h"

namespace vemo::test {
namespace {

class HelperInProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever the outcome, nothing the test started may outlive it.
    SetEvent(ready.get());
    parent.reset();
    WaitForChildrenOf(GetCurrentProcess());
  }

  void StartInstalledParent() { parent = StartParent(staged.installedExe, ready.name()); }

  std::vector<std::wstring> Arguments(DWORD parentId) const {
    return {L"VemoUpdater.exe", std::to_wstring(parentId), ready.name(), staged.installer.wstring()};
  }

  std::int32_t Run(const std::vector<std::wstring>& arguments) {
    return Settle(RunHelperInProcess(arguments, [this] { ++notified; }));
  }

  // A refusal must release every handle it opened: this process's handle
  // slots read the same before and after it.
  std::int32_t RunRefused(const std::vector<std::wstring>& arguments) {
    // A test process holds a few hundred handles at most.
    constexpr std::uintptr_t HighestHandleValue = 4 * 4096;
    const std::int64_t before = OpenHandleSlots(HighestHandleValue);
    const std::int32_t code = RunHelperInProcess(arguments, [this] { ++notified; });
    EXPECT_EQ(OpenHandleSlots(HighestHandleValue), before) << "the refusal left handles open";
    return code;
  }

  // Records whether the helper had signalled, then lets the parent go and
  // waits for whatever the run started.
  std::int32_t Settle(std::int32_t code) {
    signalled = ready.IsSignalled();
    // A parent that saw the signal is on its way out; one that did not is
    // told to go, so that the relaunch is all that can still be running.
    SetEvent(ready.get());
    if (parent) parent->Wait();
    WaitForChildrenOf(GetCurrentProcess());
    return code;
  }

  std::int32_t RunWithInstalledParent() {
    SetInstallLocationValue(staged.InstallLocation());
    StartInstalledParent();
    return Run(Arguments(parent->id()));
  }

  void ExpectRelaunched() {
    const auto record = stub::ReadRecord(staged.installedExe);
    ASSERT_TRUE(record.has_value()) << "the application was not started again";
    EXPECT_EQ(record->commandLine, L"\"" + staged.InstalledExecutableText() + L"\"");
    EXPECT_EQ(record->currentDirectory, staged.InstallLocation() + L"\\bin\\64bit");
  }

  void ExpectNotRelaunched() {
    EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installedExe)))
        << "the application was started again";
  }

  ScopedHkcuOverride hkcu;
  StagedUpdate staged;
  ReadyEvent ready;
  std::unique_ptr<ChildProcess> parent;
  int notified = 0;
  // Whether the helper had set the ready event when it returned.
  bool signalled = false;
};

// --- exit 2 and 3: the arguments and the opening ---------------------------

struct ArgumentCase {
  const char* name;
  // After entry 0. "<pid>" is a running installed parent, "<event>" the
  // ready event, "<no-event>" a name no event has, "<installer>" the staged
  // installer.
  std::vector<std::wstring> entries;
  std::int32_t expected;
};

class HelperArguments : public HelperInProcess, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(HelperArguments, EndsWithTheCodeOfTheirCheck) {
  SetInstallLocationValue(staged.InstallLocation());
  StartInstalledParent();
  std::vector<std::wstring> arguments{L"VemoUpdater.exe"};
  for (const std::wstring& entry : GetParam().entries) {
    if (entry == L"<pid>") {
      arguments.push_back(std::to_wstring(parent->id()));
    } else if (entry == L"<event>") {
      arguments.push_back(ready.name());
    } else if (entry == L"<no-event>") {
      arguments.push_back(ready.name() + L".absent");
    } else if (entry == L"<installer>") {
      arguments.push_back(staged.installer.wstring());
    } else {
      arguments.push_back(entry);
    }
  }
  EXPECT_EQ(Settle(RunRefused(arguments)), GetParam().expected);
  EXPECT_FALSE(signalled);
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installer))) << "the installer ran";
  ExpectNotRelaunched();
}

// Accepted ids meet an event that does not exist, so getting past the
// argument check shows as 3.
const ArgumentCase kArgumentCases[] = {
    {"ThreeArguments", {L"<pid>", L"<event>"}, 2},
    {"FiveArguments", {L"<pid>", L"<event>", L"<installer>", L"extra"}, 2},
    {"EntryOneEmpty", {L"", L"<event>", L"<installer>"}, 2},
    {"EntryOneZero", {L"0", L"<event>", L"<installer>"}, 2},
    {"EntryOneTrailingLetter", {L"12a", L"<event>", L"<installer>"}, 2},
    {"EntryOneTrailingSpace", {L"12 ", L"<event>", L"<installer>"}, 2},
    {"EntryOneHex", {L"0x1A", L"<event>", L"<installer>"}, 2},
    {"EntryOneLeadingSpaceAccepted", {L" 42", L"<no-event>", L"<installer>"}, 3},
    {"EntryOnePlusSignAccepted", {L"+42", L"<no-event>", L"<installer>"}, 3},
    {"EntryOneBeyond32BitsAccepted", {L"4294967296", L"<no-event>", L"<installer>"}, 3},
    {"EmptyEventAndInstallerNotRefusedHere", {L"<pid>", L"", L""}, 3},
    {"NoSuchProcess", {L"4294967295", L"<event>", L"<installer>"}, 3},
    {"NoSuchEvent", {L"<pid>", L"<no-event>", L"<installer>"}, 3},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HelperArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperInProcess, NullArgumentVectorIsInvalid) {
  EXPECT_EQ(RunUpdateHelper(4, nullptr, FailureNotifier()), 2);
}

// --- exit 4: every refusal leaves the application running ------------------

struct Scenario {
  StagedUpdate& staged;
  std::wstring installLocation;
  std::filesystem::path parentProgram;
  std::wstring installerArgument;
};

struct RefusalCase {
  const char* name;
  std::function<void(Scenario&)> arrange;
};

class HelperRefusals : public HelperInProcess, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HelperRefusals, RefuseBeforeTheSignal) {
  Scenario scenario{staged, staged.InstallLocation(), staged.installedExe, staged.installer.wstring()};
  GetParam().arrange(scenario);
  SetInstallLocationValue(scenario.installLocation);
  parent = StartParent(scenario.parentProgram, ready.name());

  std::vector<std::wstring> arguments = Arguments(parent->id());
  arguments[3] = scenario.installerArgument;
  const std::int32_t code = RunRefused(arguments);

  EXPECT_EQ(code, 4);
  EXPECT_FALSE(ready.IsSignalled());
  EXPECT_TRUE(parent->IsRunning()) << "a refusal must leave the application running";
  SetEvent(ready.get());
  parent->Wait();
  WaitForChildrenOf(GetCurrentProcess());
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installer))) << "the installer ran";
  ExpectNotRelaunched();
  EXPECT_EQ(notified, 0);
}

std::string WithFields(const StagedUpdate& staged, const std::function<void(ManifestFields&)>& change,
                       std::string_view key = {}) {
  ManifestFields fields = staged.FieldsFor(staged.installerBytes);
  change(fields);
  return SignedManifest(fields, key);
}

const RefusalCase kRefusalCases[] = {
    {"ParentRunsAnotherExecutable",
     [](Scenario& s) {
       const auto elsewhere = s.staged.root / L"elsewhere" / L"Vemo.exe";
       std::filesystem::create_directories(elsewhere.parent_path());
       std::filesystem::copy_file(StubAppProgram(), elsewhere);
       s.parentProgram = elsewhere;
     }},
    {"EmptyInstallLocation", [](Scenario& s) { s.installLocation = L""; }},
    // Both quoted paths still lead to the real files, so nothing but the
    // quote itself can refuse them before it reaches the installer's /DIR=
    // or /LOG=.
    {"DoubleQuoteInInstallLocation",
     [](Scenario& s) {
       s.installLocation = (s.staged.root / L"x\"y" / L".." / L"Vemo").wstring();
       ASSERT_TRUE(std::filesystem::is_regular_file(s.installLocation + L"\\bin\\64bit\\Vemo.exe"));
     }},
    {"DoubleQuoteInInstallerPath",
     [](Scenario& s) {
       s.installerArgument = (s.staged.cacheDir / L"x\"y" / L".." / L"Vemo-update-1.exe").wstring();
       ASSERT_TRUE(std::filesystem::is_regular_file(s.installerArgument));
       ASSERT_TRUE(std::filesystem::is_regular_file(s.installerArgument + L".manifest"));
     }},
    {"InstalledExecutableMissing",
     [](Scenario& s) {
       const auto otherLocation = s.staged.root / L"EmptyInstall";
       std::filesystem::create_directories(otherLocation / L"bin" / L"64bit");
       s.installLocation = otherLocation.wstring();
     }},
    {"SidecarMissing", [](Scenario& s) { std::filesystem::remove(s.staged.sidecar); }},
    {"SidecarOf4097Bytes",
     [](Scenario& s) {
       std::string text = SignedManifest(s.staged.FieldsFor(s.staged.installerBytes));
       text.resize(4097, '\n');
       s.staged.WriteSidecar(text);
     }},
    {"ManifestExpiredSinceTheDownload",
     [](Scenario& s) {
       const std::uint64_t expiry = NowSeconds() - 1;
       const std::string text = WithFields(s.staged, [expiry](ManifestFields& f) { f.expiry = expiry; });
       // What the client accepted a minute before the expiry.
       ASSERT_TRUE(ParseUpdateManifest(text, expiry - 60).has_value());
       s.staged.WriteSidecar(text);
     }},
    {"VersionEqualToCurrent",
     [](Scenario& s) { s.staged.WriteSidecar(WithFields(s.staged, [](ManifestFields& f) { f.version = "2.0.2"; })); }},
    {"VersionOlderThanCurrent",
     [](Scenario& s) { s.staged.WriteSidecar(WithFields(s.staged, [](ManifestFields& f) { f.version = "1.9.9"; })); }},
    {"SignedWithAnotherKey",
     [](Scenario& s) { s.staged.WriteSidecar(WithFields(s.staged, [](ManifestFields&) {}, GenerateSigningKey())); }},
    {"InstallerMissing", [](Scenario& s) { std::filesystem::remove(s.staged.installer); }},
    {"InstallerOneByteShorter",
     [](Scenario& s) { s.staged.WriteSidecar(WithFields(s.staged, [](ManifestFields& f) { f.size += 1; })); }},
    {"InstallerDigestDiffers",
     [](Scenario& s) {
       s.staged.WriteSidecar(WithFields(s.staged, [](ManifestFields& f) { f.sha256Hex = Sha256Hex("other"); }));
     }},
    {"InstallerReplacedAfterSigning",
     [](Scenario& s) {
       std::string changed = s.staged.installerBytes;
       changed.back() = static_cast<char>(changed.back() ^ 1);
       WriteBytes(s.staged.installer, changed);
     }},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HelperRefusals, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperInProcess, InstallerThatIsASymbolicLinkIsRefused) {
  const auto target = staged.cacheDir / L"real-installer.exe";
  std::filesystem::rename(staged.installer, target);
  const BOOL created = CreateSymbolicLinkW(staged.installer.c_str(), target.c_str(), 0);
  const DWORD attributes = GetFileAttributesW(staged.installer.c_str());
  if (!created || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "Wine cannot create a symbolic link: CreateSymbolicLinkW reports success and creates nothing";
  }
  EXPECT_EQ(RunWithInstalledParent(), 4);
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(target)));
  ExpectNotRelaunched();
}

// --- after the signal -------------------------------------------------------

TEST_F(HelperInProcess, ParentStillRunningAfterTheWaitEndsWithoutInstalling) {
  SetInstallLocationValue(staged.InstallLocation());
  const ReadyEvent stayUntil;
  parent = StartParent(staged.installedExe, stayUntil.name());
  const std::int32_t code = RunHelperInProcess(Arguments(parent->id()), [this] { ++notified; });
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(ready.IsSignalled());
  EXPECT_TRUE(parent->IsRunning());
  SetEvent(stayUntil.get());
  parent->Wait();
  WaitForChildrenOf(GetCurrentProcess());
  EXPECT_FALSE(std::filesystem::exists(stub::RecordPath(staged.installer))) << "the installer ran";
  ExpectNotRelaunched();
  EXPECT_EQ(notified, 0);
}

struct InstallerCodeCase {
  const char* name;
  std::uint32_t installerCode;
  int notifications;
};

class HelperInstallerCodes : public HelperInProcess, public ::testing::WithParamInterface<InstallerCodeCase> {};

TEST_P(HelperInstallerCodes, BecomeTheResultAndTheApplicationReopens) {
  stub::WriteInstallerControl(staged.installer, GetParam().installerCode);
  EXPECT_EQ(static_cast<std::uint32_t>(RunWithInstalledParent()), GetParam().installerCode);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(notified, GetParam().notifications);

  const auto installerRecord = stub::ReadRecord(staged.installer);
  ASSERT_TRUE(installerRecord.has_value()) << "the installer did not run";
  EXPECT_EQ(installerRecord->commandLine,
            ExpectedInstallerCommandLine(staged.installer.wstring(), staged.InstallLocation()));
  EXPECT_EQ(installerRecord->currentDirectory, staged.InstallLocation());
  ExpectRelaunched();
}

const InstallerCodeCase kInstallerCodeCases[] = {
    {"Success", 0, 0},
    {"Failure1", 1, 1},
    {"Failure5LooksLikeParentDidNotExit", 5, 1},
    {"TopBitSet", 0xC0000135u, 1},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const InstallerCodeCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HelperInstallerCodes, ::testing::ValuesIn(kInstallerCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Held from before the checks until the installer has ended, so the file
// that runs is the file that was verified: not even the running installer
// can change or rename itself.
TEST_F(HelperInProcess, InstallerRunsWhileItsFileIsStillHeld) {
  stub::WriteInstallerControl(staged.installer, 0, {}, true);
  EXPECT_EQ(RunWithInstalledParent(), 0);
  const auto tries = stub::ReadOwnImageTries(staged.installer);
  ASSERT_TRUE(tries.has_value()) << "the installer did not run";
  EXPECT_EQ(tries->writeOpenError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(tries->renameError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadBytes(staged.installer), staged.installerBytes);
}

TEST_F(HelperInProcess, InstallerThatIsNotAProgramEndsWith6AndReopens) {
  staged.WriteInstaller(PatternBytes(70000, 3));
  staged.WriteSidecar(SignedManifest(staged.FieldsFor(staged.installerBytes)));
  EXPECT_EQ(RunWithInstalledParent(), 6);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(notified, 1);
  ExpectRelaunched();
}

TEST_F(HelperInProcess, InstallerWithATrailingSeparatorInTheInstallLocation) {
  SetInstallLocationValue(staged.InstallLocation() + L"\\");
  StartInstalledParent();
  EXPECT_EQ(Run(Arguments(parent->id())), 0);
  const auto installerRecord = stub::ReadRecord(staged.installer);
  ASSERT_TRUE(installerRecord.has_value());
  EXPECT_EQ(installerRecord->commandLine,
            ExpectedInstallerCommandLine(staged.installer.wstring(), staged.InstallLocation() + L"\\"));
  const auto appRecord = stub::ReadRecord(staged.installedExe);
  ASSERT_TRUE(appRecord.has_value());
  EXPECT_EQ(appRecord->commandLine, L"\"" + staged.InstalledExecutableText() + L"\"");
}

TEST_F(HelperInProcess, NotifierThatThrowsEndsWith8WithoutRelaunch) {
  stub::WriteInstallerControl(staged.installer, 1);
  SetInstallLocationValue(staged.InstallLocation());
  StartInstalledParent();
  const std::int32_t code = RunHelperInProcess(Arguments(parent->id()), [this] {
    ++notified;
    throw std::runtime_error("notifier failed");
  });
  parent->Wait();
  WaitForChildrenOf(GetCurrentProcess());
  EXPECT_EQ(code, 8);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(stub::ReadRecord(staged.installer).has_value()) << "the installer did not run";
  ExpectNotRelaunched();
  // Released before the notifier ran: the cache may be cleaned up again.
  const UniqueFile writable(CreateFileW(staged.installer.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(static_cast<bool>(writable));
}

TEST_F(HelperInProcess, RelaunchThatFailsLeavesTheInstallersCode) {
  stub::WriteInstallerControl(staged.installer, 3);
  SetInstallLocationValue(staged.InstallLocation());
  StartInstalledParent();
  // Runs after the installer and before the relaunch: as if the failed
  // installer had taken the application with it.
  const std::int32_t code = RunHelperInProcess(Arguments(parent->id()), [this] {
    ++notified;
    parent->Wait();
    std::filesystem::remove(staged.installedExe);
  });
  WaitForChildrenOf(GetCurrentProcess());
  EXPECT_EQ(code, 3);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(stub::ReadRecord(staged.installer).has_value()) << "the installer did not run";
  EXPECT_FALSE(std::filesystem::exists(staged.installedExe));
  ExpectNotRelaunched();
}

// The helper's work ends with the start: it returns while the application
// it started is still running, held there by an event that is set only
// after the helper has returned.
TEST_F(HelperInProcess, RelaunchedApplicationIsNotWaitedFor) {
  const ReadyEvent stayUntil;
  stub::WriteAppControl(staged.installedExe, stayUntil.name());
  SetInstallLocationValue(staged.InstallLocation());
  StartInstalledParent();
  EXPECT_EQ(RunHelperInProcess(Arguments(parent->id()), [this] { ++notified; }), 0);

  const std::optional<stub::Record> record = WaitForRecord(staged.installedExe);
  ASSERT_TRUE(record.has_value()) << "the application was not started again";
  const UniqueHandle app(OpenProcess(SYNCHRONIZE, FALSE, record->processId));
  ASSERT_TRUE(static_cast<bool>(app)) << "the application had already ended";
  EXPECT_EQ(WaitForSingleObject(app.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the application had already ended";
  SetEvent(stayUntil.get());
  EXPECT_EQ(WaitForSingleObject(app.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(HelperInProcess, StubInstallerCanWriteTheInstalledExecutable) {
  const std::string newBuild = ReadBytes(StubAppProgram()) + PatternBytes(1000, 9);
  const auto source = staged.root / L"new-Vemo.exe";
  WriteBytes(source, newBuild);
  stub::WriteInstallerControl(staged.installer, 0, source);
  EXPECT_EQ(RunWithInstalledParent(), 0);
  EXPECT_EQ(ReadBytes(staged.installedExe), newBuild);
  ExpectRelaunched();
}

}  // namespace
}  // namespace vemo::test
