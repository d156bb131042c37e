// The whole road with the real programs: the example application installed
// as <install>\bin\64bit\Vemo.exe with the real VemoUpdater.exe beside it,
// the uninstall key naming <install>, the local HTTPS update server serving
// a signed manifest for 2.0.3 and the stand-in installer. Then the same road
// with each attack the system exists to stop.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/server_info.h"
#include "stub_protocol.h"
#include "support/registry.h"
#include "support/signing.h"
#include "support/test_files.h"
#include "verification/install_location.h"

namespace vemo::test {
namespace {

constexpr DWORD WaitMs = 120000;

std::filesystem::path Programs() { return std::filesystem::path(ExecutablePath()).parent_path() / L"road-programs"; }

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return lines;
  std::istringstream in(ReadBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

std::string Utf8(const std::wstring& text) { return stub::ToUtf8(text); }

// A helper copy started from `cache`, found by its image path.
HANDLE OpenHelperIn(const std::filesystem::path& cache) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE found = nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
       more = Process32NextW(snapshot, &entry)) {
    if (!std::wstring_view(entry.szExeFile).starts_with(L"VemoUpdater-")) continue;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[32768];
    DWORD size = 32768;
    std::error_code error;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        std::filesystem::equivalent(std::filesystem::path(image, image + size).parent_path(), cache, error)) {
      found = process;
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

enum class Attack {
  None,
  TamperedInstallerOnServer,
  TamperedManifest,
  UnsignedManifest,
  ExpiredAfterDownload,
  VersionNotNewer,
  InstallerOnAnotherHost,
  InstallerSwappedInCache,
  ParentIsAnotherExecutable,
};

struct RoadCase {
  const char* name;
  Attack attack;
  int appExitCode;
  std::string outcome;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class UpdateRoad : public ::testing::TestWithParam<RoadCase> {
 protected:
  TempDir root{L"road-e2e"};
  std::filesystem::path install = root / L"install";
  std::filesystem::path app = InstalledExecutablePath(install.native());
  std::filesystem::path cache = root / L"cache";
  std::filesystem::path statusLog = root / L"status.log";
  std::filesystem::path go = root / L"go";
  ServedFolder folder;
  ServerPorts ports = ReadServerPorts();
  std::string installer;

  void SetUp() override {
    std::filesystem::create_directories(app.parent_path());
    std::filesystem::copy_file(Programs() / L"Vemo.exe", app);
    std::filesystem::copy_file(Programs() / L"VemoUpdater.exe", app.parent_path() / L"VemoUpdater.exe");
    // The stand-in installer still runs with bytes appended; the manifest
    // rule wants at least 65536.
    installer = ReadBytes(Programs() / L"installer.exe");
    installer += PatternBytes(65536 + 4099, 11);
    SetInstallLocationValue(install.native());
  }

  void TearDown() override { DeleteUninstallKey(); }

  void Serve(const std::string& manifestText, const std::string& installerBytes) {
    folder.Put(L"/updates/windows.manifest", manifestText);
    folder.Put(L"/Vemo-2.0.3-win64-setup.exe", installerBytes);
  }

  HANDLE StartApp(bool holdRestart) {
    std::wstring commandLine = L"\"" + app.native() + L"\" --cache \"" + cache.native() + L"\" --port " +
                               std::to_wstring(ports.trusted) + L" --prefix " + folder.Prefix() +
                               L" --status-log \"" + statusLog.native() + L"\"";
    if (holdRestart) commandLine += L" --restart-when-exists \"" + go.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        app.parent_path().c_str(), &startup, &process)) {
      ADD_FAILURE() << "cannot start the application: " << GetLastError();
      return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  // Waits for the process to end (killing it if it will not) and closes it.
  DWORD Finish(HANDLE process) {
    const DWORD waited = WaitForSingleObject(process, WaitMs);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process, 99);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    return exitCode;
  }

  bool WaitForLine(const std::string& start, HANDLE app) {
    for (ULONGLONG begin = GetTickCount64(); GetTickCount64() - begin < WaitMs; Sleep(10)) {
      if (HasLineStartingWith(Lines(statusLog), start)) return true;
      if (app != nullptr && WaitForSingleObject(app, 0) == WAIT_OBJECT_0) return HasLineStartingWith(Lines(statusLog), start);
    }
    return false;
  }

  std::filesystem::path StagedInstaller() {
    for (const std::wstring& name : FileNames(cache)) {
      if (std::regex_match(name, std::wregex(L"Vemo-update-[0-9]+\\.exe"))) return cache / name;
    }
    return {};
  }
};

std::string Tampered(std::string text, const std::string& sha) {
  const std::size_t at = text.find(sha);
  text[at] = text[at] == '0' ? '1' : '0';
  return text;
}

TEST_P(UpdateRoad, EndsAsItShould) {
  const RoadCase& c = GetParam();
  ManifestFields fields;
  fields.sha256Hex = Sha256Hex(installer);
  fields.size = installer.size();
  std::string served = installer;
  std::uint64_t expiry = 0;
  switch (c.attack) {
    case Attack::TamperedInstallerOnServer:
      served[70000] = static_cast<char>(served[70000] ^ 0x20);
      break;
    case Attack::ExpiredAfterDownload:
      expiry = NowSeconds() + 20;
      fields.expiry = expiry;
      break;
    case Attack::VersionNotNewer:
      fields.version = "2.0.2";
      break;
    case Attack::InstallerOnAnotherHost:
      fields.url = "https://downloads.attacker.example/Vemo-2.0.3-win64-setup.exe";
      break;
    default:
      break;
  }
  std::string manifestText = SignedManifest(fields);
  if (c.attack == Attack::TamperedManifest) manifestText = Tampered(manifestText, fields.sha256Hex);
  if (c.attack == Attack::UnsignedManifest) manifestText = SignedManifest(fields, GenerateSigningKey());
  Serve(manifestText, served);
  const std::string appBytes = ReadBytes(app);

  const bool hold = c.attack == Attack::ExpiredAfterDownload || c.attack == Attack::InstallerSwappedInCache ||
                    c.attack == Attack::ParentIsAnotherExecutable;
  const HANDLE process = StartApp(hold);
  ASSERT_NE(process, nullptr);
  if (hold) {
    EXPECT_TRUE(WaitForLine("ReadyToRestart", process));
    if (c.attack == Attack::ExpiredAfterDownload) {
      while (NowSeconds() <= expiry) Sleep(200);
    } else if (c.attack == Attack::InstallerSwappedInCache) {
      const std::filesystem::path staged = StagedInstaller();
      EXPECT_FALSE(staged.empty());
      std::string swapped = installer;
      swapped[70000] = static_cast<char>(swapped[70000] ^ 0x20);
      if (!staged.empty()) WriteBytes(staged, swapped);
    } else {
      const std::filesystem::path other = root / L"other-install";
      const std::filesystem::path otherApp = InstalledExecutablePath(other.native());
      std::filesystem::create_directories(otherApp.parent_path());
      std::filesystem::copy_file(app, otherApp);
      SetInstallLocationValue(other.native());
    }
    WriteBytes(go, "");
  }

  // The helper cannot end before the application has: find it while it
  // waits, to read its exit code.
  HANDLE helper = nullptr;
  if (c.attack == Attack::None && WaitForLine("PreparingRestart", process)) helper = OpenHelperIn(cache);
  EXPECT_EQ(Finish(process), static_cast<DWORD>(c.appExitCode));

  const std::vector<std::string> log = Lines(statusLog);
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  SCOPED_TRACE(all);
  EXPECT_TRUE(HasLineStartingWith(log, "Started as the installed copy"));
  EXPECT_TRUE(HasLineStartingWith(log, "Outcome: " + c.outcome));

  if (c.attack != Attack::None) {
    // Nothing installed, nothing relaunched, the application unchanged.
    Sleep(500);
    for (const std::wstring& name : FileNames(cache)) EXPECT_FALSE(name.ends_with(L".record")) << Utf8(name);
    EXPECT_FALSE(HasLineStartingWith(Lines(statusLog), "Relaunched"));
    EXPECT_EQ(ReadBytes(app), appBytes);
    return;
  }

  if (helper != nullptr) {
    EXPECT_EQ(Finish(helper), 0u);
  } else {
    ADD_FAILURE() << "the helper was not found while it waited for the application";
  }
  EXPECT_TRUE(WaitForLine("Relaunched", nullptr));

  const std::vector<std::string> states = {"Checking",         "UpdateAvailable", "Downloading",
                                           "ReadyToRestart",   "PreparingRestart"};
  for (const std::string& state : states) EXPECT_TRUE(HasLineStartingWith(log, state + " ")) << state;
  EXPECT_TRUE(HasLineStartingWith(log, "UpdateAvailable [--------------------]   0% A verified update is available."));
  EXPECT_TRUE(HasLineStartingWith(log, "Downloading [####################] 100% Downloading update..."));
  EXPECT_TRUE(HasLineStartingWith(
      log, "ReadyToRestart [####################] 100% Update verified. Restart when you finish capturing."));
  EXPECT_TRUE(HasLineStartingWith(log, "PreparingRestart [####################] 100% Preparing update restart..."));

  // The cache: the staged installer, its sidecar, the installer's record of
  // its run (the stand-in's; a real installer writes its log instead) and
  // the helper copy.
  const std::filesystem::path staged = StagedInstaller();
  ASSERT_FALSE(staged.empty());
  const std::wstring name = staged.filename().wstring();
  const std::vector<std::wstring> names = FileNames(cache);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], name);
  EXPECT_EQ(names[1], name + L".manifest");
  EXPECT_EQ(names[2], name + L".record");
  EXPECT_TRUE(std::regex_match(names[3], std::wregex(L"VemoUpdater-[0-9]+\\.exe"))) << Utf8(names[3]);
  EXPECT_EQ(ReadBytes(staged), installer);
  EXPECT_EQ(ReadBytes(cache / (name + L".manifest")), manifestText);
  EXPECT_EQ(ReadBytes(cache / names[3]), ReadBytes(Programs() / L"VemoUpdater.exe"));

  const auto record = stub::ReadRecord(staged);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->commandLine, L"\"" + staged.native() +
                                     L"\" /SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /DIR=\"" +
                                     install.native() + L"\" /LOG=\"" + staged.native() + L".log\"");
  EXPECT_TRUE(std::filesystem::equivalent(record->currentDirectory, install));

  const std::vector<std::string> after = Lines(statusLog);
  const std::string relaunched = "Relaunched: \"" + Utf8(app.native()) + "\" in ";
  bool found = false;
  for (const std::string& line : after) {
    if (!line.starts_with(relaunched)) continue;
    found = true;
    EXPECT_TRUE(std::filesystem::equivalent(stub::FromUtf8(line.substr(relaunched.size())), app.parent_path()))
        << line;
  }
  EXPECT_TRUE(found) << "no line starts with " << relaunched;
}

const std::string Rejected = "update failed, Vemo keeps running: Update helper rejected the installation. Vemo was "
                             "not closed.";
const std::string InvalidManifest =
    "update failed, Vemo keeps running: Update signature or manifest is invalid. Nothing was installed.";

const RoadCase RoadCases[] = {
    {"Installs", Attack::None, 0, "the helper verified the update; exiting so that it can install"},
    {"TamperedInstallerOnServer", Attack::TamperedInstallerOnServer, 1,
     "update failed, Vemo keeps running: Downloaded update failed integrity checks"},
    {"TamperedManifest", Attack::TamperedManifest, 1, InvalidManifest},
    {"UnsignedManifest", Attack::UnsignedManifest, 1, InvalidManifest},
    {"ExpiredAfterDownload", Attack::ExpiredAfterDownload, 1, Rejected},
    {"VersionNotNewer", Attack::VersionNotNewer, 2, "up to date (the server offers 2.0.2)"},
    {"InstallerOnAnotherHost", Attack::InstallerOnAnotherHost, 1, InvalidManifest},
    {"InstallerSwappedInCache", Attack::InstallerSwappedInCache, 1, Rejected},
    {"ParentIsAnotherExecutable", Attack::ParentIsAnotherExecutable, 1, Rejected},
};

INSTANTIATE_TEST_SUITE_P(Attacks, UpdateRoad, ::testing::ValuesIn(RoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo::test
