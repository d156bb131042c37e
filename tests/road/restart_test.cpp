/*
 * Drives Updater::PrepareRestart and PollRestart against a recording helper program that sits
 * beside the test executable as VemoUpdater.exe and inherits this process's environment. The
 * environment tells the helper whether to log its command line and current directory, whether to
 * wait on a hold event, and whether to signal the ready event. Each test puts the updater into a
 * state through Ready or Start, then checks the published status, the notifications counted by
 * window.Take, the handles the updater keeps, the helper copies in the cache and the recorded
 * command line. The two name-collision tests race the tick clock and retry up to five times. The
 * probe tests run a copied program from a folder of their own, so the test chooses what lies
 * beside that executable.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "road_fixture.h"
#include "verification/install_location.h"

namespace vemo::test {
namespace {

// The folder holding VemoUpdater.exe and the probe program that RunProbe copies.
std::filesystem::path OwnDirectory() { return std::filesystem::path(ExecutablePath()).parent_path(); }

// The recorder writes raw UTF-16 with no byte order mark. Integer division drops any odd trailing
// byte: for example, 11 bytes give 5 characters.
std::wstring Utf16File(const std::filesystem::path& path) {
  const std::string bytes = ReadBytes(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// An empty value passes null, which deletes the variable, so the helper reads it as unset.
void SetEnvironment(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// The stand-in helper beside this test program (VemoUpdater.exe) inherits
// our environment, which tells it where to record and whether to signal.
class RestartTest : public RoadTest {
 protected:
  // Kept in root rather than cache, so it never shows up in HelperCopies or in the cache file
  // counts.
  std::filesystem::path recorderLog = root / L"recorder.log";
  // This file is never written; the tests only check that its path reaches the helper's command
  // line.
  std::filesystem::path installer = cache / L"Vemo-update-42.exe";

  // All three variables are reset because the process environment carries over from one test to
  // the next. Otherwise a SIGNAL or HOLD set by an earlier test would reach this test's helper.
  void SetUp() override {
    RoadTest::SetUp();
    SetEnvironment(L"VEMO_RECORDER_LOG", recorderLog.native());
    SetEnvironment(L"VEMO_RECORDER_SIGNAL", L"");
    SetEnvironment(L"VEMO_RECORDER_HOLD", L"");
    std::filesystem::create_directories(cache);
  }

  // The helper runs from a copy in cache with cache as its current directory, so it has to end
  // before the base fixture tears down.
  void TearDown() override {
    WaitForHelper();
    RoadTest::TearDown();
  }

  // ReadyToRestart on the installed copy is the only combination the guard cases below leave
  // PrepareRestart free to act on.
  void Ready(bool installedCopy = true) {
    UpdaterTestAccess::SetInstallerPath(*updater, installer);
    Start(UpdateState::ReadyToRestart, installedCopy, 1.0f, "2.0.3");
  }

  // The ASSERT returns only from this helper, so the caller's later checks still run after a
  // timeout. The 60 s limit matches the recorder's longest hold.
  void WaitForHelper() {
    const HANDLE helper = UpdaterTestAccess::HelperProcess(*updater);
    if (helper != nullptr) {
      ASSERT_EQ(WaitForSingleObject(helper, 60000), WAIT_OBJECT_0);
    }
  }

  std::vector<std::wstring> HelperCopies() const {
    std::vector<std::wstring> copies;
    for (const std::wstring& name : FileNames(cache)) {
      if (name.starts_with(L"VemoUpdater-")) copies.push_back(name);
    }
    return copies;
  }
};

// Expected form, for pid 1234 and ticks 98765: "<cache>\VemoUpdater-98760.exe" 1234
// "Local\Vemo.Update.Ready.1234.98765" "<installer>", with the copy's path in quotes, then the
// pid, the event name and the installer path in quotes.
TEST_F(RestartTest, StartsTheHelperCopyWithTheExactCommandLine) {
  Ready();
  // Read before the call, so the tick in the copy's name must be no smaller than this value.
  const std::uint64_t before = GetTickCount64();
  ASSERT_TRUE(updater->PrepareRestart());

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::PreparingRestart);
  EXPECT_EQ(status.message, "Preparing update restart...");
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_EQ(status.progress, 1.0f);
  EXPECT_TRUE(status.installedCopy);
  // Exactly one notification, for the move to PreparingRestart.
  EXPECT_EQ(window.Take(), 1);
  EXPECT_NE(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
  EXPECT_NE(UpdaterTestAccess::HelperProcess(*updater), nullptr);
  WaitForHelper();

  const std::vector<std::wstring> copies = HelperCopies();
  ASSERT_EQ(copies.size(), 1u);
  std::wsmatch copyTicks;
  ASSERT_TRUE(std::regex_match(copies[0], copyTicks, std::wregex(L"VemoUpdater-([1-9][0-9]*)\\.exe")));
  EXPECT_GE(std::stoull(copyTicks[1].str()), before);
  EXPECT_EQ(ReadBytes(cache / copies[0]), ReadBytes(OwnDirectory() / L"VemoUpdater.exe"));

  const std::wstring recorded = Utf16File(recorderLog);
  const std::size_t newline = recorded.find(L'\n');
  ASSERT_NE(newline, std::wstring::npos);
  const std::wstring commandLine = recorded.substr(0, newline);
  const std::wstring directory = recorded.substr(newline + 1);
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring prefix = L"\"" + (cache / copies[0]).native() + L"\" " + pid + L" \"Local\\Vemo.Update.Ready." +
                              pid + L".";
  ASSERT_TRUE(commandLine.starts_with(prefix)) << commandLine;
  std::wsmatch eventTicks;
  const std::wstring rest = commandLine.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(rest, eventTicks, std::wregex(L"([1-9][0-9]*)\" \"(.*)\"")));
  // The event name's tick is read no earlier than the copy's tick.
  EXPECT_GE(std::stoull(eventTicks[1].str()), std::stoull(copyTicks[1].str()));
  EXPECT_EQ(eventTicks[2].str(), installer.native());
  // equivalent is used instead of a string compare, so differences in how the same folder is
  // written still match.
  EXPECT_TRUE(std::filesystem::equivalent(directory, cache)) << directory;
}

// Without SIGNAL the recorder exits and never sets the event. The first poll after that reports
// Failed, sends one notification and lets go of both handles. The second poll has nothing left to
// check, so it answers false with no notification. The copy stays in the cache.
TEST_F(RestartTest, HelperEndedWithoutSignallingFailsOnceThenAnswersFalseQuietly) {
  Ready();
  ASSERT_TRUE(updater->PrepareRestart());
  window.Take();
  WaitForHelper();

  EXPECT_FALSE(updater->PollRestart());
  UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "Update helper rejected the installation. Vemo was not closed.");
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_EQ(status.progress, 1.0f);
  EXPECT_TRUE(status.installedCopy);
  EXPECT_EQ(window.Take(), 1);
  EXPECT_EQ(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
  EXPECT_EQ(UpdaterTestAccess::HelperProcess(*updater), nullptr);

  EXPECT_FALSE(updater->PollRestart());
  EXPECT_EQ(window.Take(), 0);
  EXPECT_EQ(HelperCopies().size(), 1u);
}

// Once the event is signalled, each poll answers true. The state stays PreparingRestart, no
// notification is sent and both handles are kept.
TEST_F(RestartTest, SignalledEventAnswersTrueOnEveryLaterPoll) {
  SetEnvironment(L"VEMO_RECORDER_SIGNAL", L"1");
  Ready();
  ASSERT_TRUE(updater->PrepareRestart());
  window.Take();
  WaitForHelper();  // signalled, then ended

  for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(updater->PollRestart());
  EXPECT_EQ(updater->GetStatus().state, UpdateState::PreparingRestart);
  EXPECT_EQ(window.Take(), 0);
  EXPECT_NE(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
  EXPECT_NE(UpdaterTestAccess::HelperProcess(*updater), nullptr);
}

TEST_F(RestartTest, WhileTheHelperIsAtWorkPollAnswersFalseQuietly) {
  // The name includes this process id so that parallel test runs cannot share it. The event is
  // manual-reset and starts unsignalled, so the recorder stays blocked on it while the polls run.
  const std::wstring holdName = L"Local\\VemoRoadTest.Hold." + std::to_wstring(GetCurrentProcessId());
  const HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, holdName.c_str());
  ASSERT_NE(hold, nullptr);
  SetEnvironment(L"VEMO_RECORDER_HOLD", holdName);
  Ready();
  ASSERT_TRUE(updater->PrepareRestart());
  window.Take();

  EXPECT_FALSE(updater->PollRestart());
  EXPECT_FALSE(updater->PollRestart());
  EXPECT_EQ(updater->GetStatus().state, UpdateState::PreparingRestart);
  EXPECT_EQ(window.Take(), 0);

  // Releasing the helper before the wait matters: otherwise it would sit out its own 60 s wait,
  // and WaitForHelper's 60 s limit could run out first.
  SetEvent(hold);
  WaitForHelper();
  CloseHandle(hold);
}

// A second call while a helper is already running is refused, with no notification and no second
// copy.
TEST_F(RestartTest, SecondPrepareRestartStartsNoSecondHelper) {
  Ready();
  ASSERT_TRUE(updater->PrepareRestart());
  window.Take();
  EXPECT_FALSE(updater->PrepareRestart());
  EXPECT_EQ(window.Take(), 0);
  EXPECT_EQ(HelperCopies().size(), 1u);
}

TEST_F(RestartTest, PollBeforeAnyPrepareRestartAnswersFalseQuietly) {
  Ready();
  EXPECT_FALSE(updater->PollRestart());
  EXPECT_EQ(updater->GetStatus().state, UpdateState::ReadyToRestart);
  EXPECT_EQ(window.Take(), 0);
}

// The occupied names only collide if PrepareRestart reads the clock inside their range. When
// OccupyTicks reports nothing, or PrepareRestart succeeds anyway, the attempt is discarded. The
// helper is awaited, and a fresh updater with the same transport and cache replaces the old one,
// which still holds its handles, before the next attempt.
TEST_F(RestartTest, HelperCopyNameAlreadyTakenIsRefusedAndLeftAlone) {
  constexpr int Attempts = 5;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    std::filesystem::remove_all(cache);
    Ready();
    const auto occupied = OccupyTicks(cache, L"VemoUpdater-", L".exe", "occupied");
    if (!occupied) continue;
    if (updater->PrepareRestart()) {
      WaitForHelper();
      updater->Shutdown();
      updater = std::make_unique<Updater>(server.transport());
      updater->Initialize(window.get(), cache);
      continue;
    }
    const UpdateStatus status = updater->GetStatus();
    EXPECT_EQ(status.state, UpdateState::Failed);
    // The file system's own text, naming the paths.
    EXPECT_NE(status.message.find("VemoUpdater-"), std::string::npos) << status.message;
    EXPECT_NE(status.message.find("VemoUpdater.exe"), std::string::npos) << status.message;
    EXPECT_EQ(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
    EXPECT_EQ(UpdaterTestAccess::HelperProcess(*updater), nullptr);
    // No helper ran, every cache file still holds "occupied", and the count is unchanged, so
    // nothing was overwritten or added.
    EXPECT_FALSE(std::filesystem::exists(recorderLog));
    for (const std::wstring& name : FileNames(cache)) EXPECT_EQ(ReadBytes(cache / name), "occupied") << name;
    EXPECT_EQ(FileNames(cache).size(), occupied->count);
    return;
  }
  FAIL() << "PrepareRestart never read a tick count inside the occupied names";
}

// Someone else's event under the name the client is about to use: created
// (signalled, as a squatter would leave it) for a stretch of tick counts
// ahead of the clock.
TEST_F(RestartTest, ReadyEventNameAlreadyTakenIsRefused) {
  constexpr int Attempts = 5;
  // For example, with the clock at 50000, the names for ticks 51000 to 52999 are taken. The 1000
  // ms lead has to cover creating 2000 events; if it does not, inTime is false and the attempt is
  // discarded.
  constexpr std::uint64_t Lead = 1000;
  constexpr std::uint64_t Count = 2000;
  const std::wstring prefix = L"Local\\Vemo.Update.Ready." + std::to_wstring(GetCurrentProcessId()) + L".";
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    Ready();
    std::vector<HANDLE> squatted;
    const std::uint64_t first = GetTickCount64() + Lead;
    for (std::uint64_t tick = first; tick < first + Count; ++tick) {
      const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, (prefix + std::to_wstring(tick)).c_str());
      if (event != nullptr) squatted.push_back(event);
    }
    const bool inTime = GetTickCount64() < first;
    while (GetTickCount64() < first) Sleep(1);
    const bool started = inTime && updater->PrepareRestart();
    const UpdateStatus status = updater->GetStatus();
    // The squatted handles are closed whatever the outcome, so the names are gone before the next
    // attempt.
    for (const HANDLE event : squatted) CloseHandle(event);
    if (!inTime) continue;
    if (started) {
      WaitForHelper();
      updater->Shutdown();
      updater = std::make_unique<Updater>(server.transport());
      updater->Initialize(window.get(), cache);
      continue;
    }
    EXPECT_EQ(status.state, UpdateState::Failed);
    EXPECT_EQ(status.message, "Cannot start updater synchronization");
    EXPECT_EQ(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
    EXPECT_EQ(UpdaterTestAccess::HelperProcess(*updater), nullptr);
    EXPECT_FALSE(updater->PollRestart());
    // One copy exists but no helper ran, which shows the copy is made before the event name is
    // tried.
    EXPECT_EQ(HelperCopies().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(recorderLog));
    return;
  }
  FAIL() << "PrepareRestart never read a tick count inside the taken event names";
}

// Every state other than ReadyToRestart, and ReadyToRestart on a copy that is not the installed
// one, must be refused with nothing created and nothing notified.
class RestartGuard : public RestartTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(RestartGuard, RefusesWithoutTouchingAnything) {
  // The installer path is set, so a refusal cannot come from a missing path.
  UpdaterTestAccess::SetInstallerPath(*updater, installer);
  Start(GetParam().state, GetParam().installedCopy, 1.0f, "2.0.3");

  EXPECT_FALSE(updater->PrepareRestart());
  EXPECT_EQ(updater->GetStatus().state, GetParam().state);
  EXPECT_EQ(window.Take(), 0);
  EXPECT_TRUE(FileNames(cache).empty());
  EXPECT_EQ(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
  EXPECT_EQ(UpdaterTestAccess::HelperProcess(*updater), nullptr);
  EXPECT_FALSE(std::filesystem::exists(recorderLog));
}

const StateCase GuardCases[] = {
    {"Idle", UpdateState::Idle, true},
    {"Checking", UpdateState::Checking, true},
    {"UpToDate", UpdateState::UpToDate, true},
    {"UpdateAvailable", UpdateState::UpdateAvailable, true},
    {"Downloading", UpdateState::Downloading, true},
    {"PreparingRestart", UpdateState::PreparingRestart, true},
    {"Failed", UpdateState::Failed, true},
    {"ReadyButNotTheInstalledCopy", UpdateState::ReadyToRestart, false},
};

INSTANTIATE_TEST_SUITE_P(States, RestartGuard, ::testing::ValuesIn(GuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuoteCase {
  const char* name;
  bool inCache;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class RestartQuote : public RestartTest, public ::testing::WithParamInterface<QuoteCase> {};

// A double quote in either the cache directory or the installer path is refused with one
// notification before anything is made. No copy appears in either folder, nothing new appears
// under root besides cache, no event is held and no helper runs.
TEST_P(RestartQuote, DoubleQuoteIsRefusedBeforeAnythingIsMade) {
  const std::filesystem::path quoted = root / L"a\"b";
  if (GetParam().inCache) {
    // Re-initializes with a cache folder that is never created; root still lists only cache
    // afterwards.
    updater->Initialize(window.get(), quoted);
  } else {
    // Assigned before Ready, because Ready passes installer to the updater.
    installer = cache / L"Vemo\"update.exe";
  }
  Ready();

  EXPECT_FALSE(updater->PrepareRestart());
  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "Cannot launch verified update helper");
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_EQ(window.Take(), 1);
  EXPECT_TRUE(FileNames(cache).empty());
  EXPECT_EQ(FileNames(root.path()), std::vector<std::wstring>{L"cache"});
  EXPECT_EQ(UpdaterTestAccess::ReadyEvent(*updater), nullptr);
  EXPECT_FALSE(std::filesystem::exists(recorderLog));
}

const QuoteCase QuoteCases[] = {{"InCacheDirectory", true}, {"InInstallerPath", false}};

INSTANTIATE_TEST_SUITE_P(Paths, RestartQuote, ::testing::ValuesIn(QuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// PrepareRestart in a copy of the probe program, with `helper` beside it
// (or nothing when empty).
struct ProbeResult {
  // If the probe cannot be started, these defaults are returned. The callers' expectations of a
  // Failed state and no held handles then fail on them.
  bool started = false;
  int state = -1;
  std::string message;
  bool eventHeld = true;
  bool helperHeld = true;
};

// Copies the probe into root/bin and writes the optional helper bytes there as VemoUpdater.exe. It
// runs the probe with bin as its current directory, waits up to 60 s, terminates it if it has not
// finished, then parses the five lines the probe wrote.
ProbeResult RunProbe(const TempDir& root, const std::filesystem::path& cache, const std::filesystem::path& installer,
                     const std::string* helper) {
  const std::filesystem::path bin = root / L"bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path probe = bin / L"probe.exe";
  std::filesystem::copy_file(OwnDirectory() / ROAD_RESTART_PROBE, probe);
  if (helper != nullptr) WriteBytes(bin / L"VemoUpdater.exe", *helper);
  const std::filesystem::path result = root / L"probe-result.txt";

  std::wstring commandLine = L"\"" + probe.native() + L"\" \"" + cache.native() + L"\" \"" + installer.native() +
                             L"\" \"" + result.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW needs a writable command line, hence data(). The probe receives the cache path,
  // the installer path and the result path as its three arguments.
  if (!CreateProcessW(probe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      bin.c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start the probe: " << GetLastError();
    return {};
  }
  CloseHandle(process.hThread);
  const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  // A nonzero exit means bad arguments (2) or a result file that could not be written (3).
  EXPECT_EQ(exitCode, 0u);

  ProbeResult parsed;
  std::istringstream lines(ReadBytes(result));
  std::string line;
  std::getline(lines, line);
  parsed.started = line == "1";
  std::getline(lines, line);
  // std::stoi throws on an empty line, such as when no result file was written.
  parsed.state = std::stoi(line);
  std::getline(lines, parsed.message);
  std::getline(lines, line);
  parsed.eventHeld = line == "1";
  std::getline(lines, line);
  parsed.helperHeld = line == "1";
  return parsed;
}

// With no helper beside the probe, the file system's text names VemoUpdater.exe. No copy reaches
// the cache and no event is held.
TEST_F(RestartTest, InstalledHelperMissingIsRefusedWithTheFileSystemText) {
  const ProbeResult result = RunProbe(root, cache, installer, nullptr);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.state, static_cast<int>(UpdateState::Failed));
  EXPECT_NE(result.message.find("VemoUpdater.exe"), std::string::npos) << result.message;
  EXPECT_FALSE(result.eventHeld);
  EXPECT_FALSE(result.helperHeld);
  EXPECT_TRUE(FileNames(cache).empty());
}

// A text file under the helper's name is still copied byte for byte, but it fails to start. The
// copy stays in the cache and no event is kept. When it does start, the test is skipped.
TEST_F(RestartTest, HelperThatCannotStartLeavesItsCopyAndNoEvent) {
  const std::string notAProgram = "this is not a program\r\n";
  const ProbeResult result = RunProbe(root, cache, installer, &notAProgram);
  if (result.started) GTEST_SKIP() << "Wine started a text file as a program";
  EXPECT_EQ(result.state, static_cast<int>(UpdateState::Failed));
  EXPECT_EQ(result.message, "Cannot launch verified update helper");
  EXPECT_FALSE(result.eventHeld);
  EXPECT_FALSE(result.helperHeld);
  const std::vector<std::wstring> copies = HelperCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadBytes(cache / copies[0]), notAProgram);
}

}  // namespace
}  // namespace vemo::test
