#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "road_fixture.h"

namespace vemo::test {
namespace {

const std::string Installer = PatternBytes(196608, 7);

class DownloadTest : public RoadTest {
 protected:
  std::string manifestText = SignedManifest(FieldsFor(Installer));

  // Check on an installed copy, leaving UpdateAvailable and its manifest.
  void Available(const std::string& served = Installer) {
    Serve(manifestText, served);
    Start(UpdateState::Idle, true, 0.0f);
    CheckNow();
    ASSERT_EQ(updater->GetStatus().state, UpdateState::UpdateAvailable);
    window.Take();
  }

  void DownloadNow() {
    updater->Download();
    Finish();
  }

  std::filesystem::path InstallerPath() const { return UpdaterTestAccess::InstallerPath(*updater); }

  // Downloads once the worker's tick count has landed inside a stretch of
  // names "Vemo-update-" + tick + suffix taken beforehand (OccupyTicks),
  // trying a few times; empty when it never did.
  std::optional<OccupiedTicks> DownloadIntoTakenNames(std::wstring_view suffix, std::string_view content,
                                                      bool asDirectories = false) {
    constexpr int Attempts = 5;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
      std::filesystem::remove_all(cache);
      Available();
      const auto occupied = OccupyTicks(cache, L"Vemo-update-", suffix, content, asDirectories);
      if (!occupied) continue;
      DownloadNow();
      const std::wstring stem = InstallerPath().stem().wstring();
      const std::uint64_t tick = std::stoull(stem.substr(stem.find_last_of(L'-') + 1));
      if (tick >= occupied->first && tick < occupied->first + occupied->count) return occupied;
    }
    return std::nullopt;
  }
};

TEST_F(DownloadTest, StagesTheInstallerAndItsSidecar) {
  Available();
  DownloadNow();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::ReadyToRestart);
  EXPECT_EQ(status.message, "Update verified. Restart when you finish capturing.");
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_EQ(status.progress, 1.0f);
  EXPECT_TRUE(status.installedCopy);

  const std::wstring name = InstallerPath().filename().wstring();
  EXPECT_TRUE(std::regex_match(name, std::wregex(L"Vemo-update-[1-9][0-9]*\\.exe"))) << name;
  EXPECT_EQ(InstallerPath().parent_path(), cache);
  EXPECT_EQ(FileNames(cache), (std::vector<std::wstring>{name, name + L".manifest"}));
  EXPECT_EQ(ReadBytes(InstallerPath()), Installer);
  EXPECT_EQ(ReadBytes(cache / (name + L".manifest")), manifestText);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, L"/Vemo-2.0.3-win64-setup.exe");
  EXPECT_EQ(requests[1].maxBytes, Installer.size());
  // Downloading, three blocks, ReadyToRestart.
  EXPECT_EQ(window.Take(), 5);
}

TEST_F(DownloadTest, PublishesProgressAfterEveryBlockInSinglePrecision) {
  std::vector<UpdateStatus> seen;
  UpdateStatus started;
  server.beforeBlock = [&](const std::wstring& path, std::size_t index) {
    if (path == InstallerPath203 && index == 0) started = updater->GetStatus();
  };
  server.afterBlock = [&](const std::wstring& path, std::size_t) {
    if (path == InstallerPath203) seen.push_back(updater->GetStatus());
  };
  Available();
  DownloadNow();

  EXPECT_EQ(started.state, UpdateState::Downloading);
  EXPECT_EQ(started.progress, 0.0f);
  ASSERT_EQ(seen.size(), 3u);
  const float size = 196608.0f;
  EXPECT_EQ(seen[0].progress, 65536.0f / size);
  EXPECT_EQ(seen[1].progress, 131072.0f / size);
  EXPECT_EQ(seen[2].progress, 1.0f);
  for (const UpdateStatus& status : seen) {
    EXPECT_EQ(status.state, UpdateState::Downloading);
    EXPECT_EQ(status.message, "Downloading update...");
    EXPECT_EQ(status.version, "2.0.3");
  }
  EXPECT_EQ(updater->GetStatus().progress, 1.0f);
}

TEST_F(DownloadTest, OnlyThePartialFileExistsWhileTheBodyArrives) {
  std::vector<std::wstring> during;
  DWORD writeOpenError = 0;
  server.afterBlock = [&](const std::wstring& path, std::size_t index) {
    if (path != InstallerPath203 || index != 1) return;
    during = FileNames(cache);
    const std::wstring partial = InstallerPath().native() + L".partial";
    const HANDLE other = CreateFileW(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    writeOpenError = other == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  };
  Available();
  DownloadNow();

  const std::wstring name = InstallerPath().filename().wstring();
  EXPECT_EQ(during, std::vector<std::wstring>{name + L".partial"});
  EXPECT_EQ(writeOpenError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(updater->GetStatus().state, UpdateState::ReadyToRestart);
}

struct BodyFault {
  const char* name;
  std::string body;
  std::string message;
  float progress;
};

void PrintTo(const BodyFault& c, std::ostream* os) { *os << c.name; }

std::string OneByteChanged() {
  std::string body = Installer;
  body[100000] = static_cast<char>(body[100000] ^ 0x01);
  return body;
}

class DownloadFault : public DownloadTest, public ::testing::WithParamInterface<BodyFault> {};

TEST_P(DownloadFault, FailsAndRemovesThePartialFile) {
  const BodyFault& fault = GetParam();
  Available(fault.body);
  if (fault.body.empty()) server.bodies.erase(InstallerPath203);
  DownloadNow();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, fault.message);
  EXPECT_EQ(status.progress, fault.progress);
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_TRUE(FileNames(cache).empty());
  EXPECT_FALSE(InstallerPath().empty());
}

const std::string Integrity = "Downloaded update failed integrity checks";

const BodyFault BodyFaults[] = {
    {"OneByteShort", Installer.substr(0, Installer.size() - 1), Integrity, 196607.0f / 196608.0f},
    {"OneByteLong", Installer + "x", "Update response exceeded its size limit", 1.0f},
    {"OneByteChanged", OneByteChanged(), Integrity, 1.0f},
    {"NotFound", "", "The update file is unavailable. Check again later or use the website installer.", 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Bodies, DownloadFault, ::testing::ValuesIn(BodyFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, CancelDuringTheTransferRemovesThePartialFile) {
  Gate arrived;
  Gate go;
  bool partialSeen = false;
  server.beforeBlock = [&](const std::wstring& path, std::size_t index) {
    if (path != InstallerPath203 || index != 1) return;
    partialSeen = std::filesystem::exists(InstallerPath().native() + L".partial");
    arrived.Open();
    go.Wait();
  };
  Available();
  updater->Download();
  arrived.Wait();
  updater->Cancel();
  go.Open();
  Finish();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_TRUE(partialSeen);
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "Update cancelled");
  EXPECT_EQ(status.progress, 65536.0f / 196608.0f);
  EXPECT_TRUE(FileNames(cache).empty());
}

TEST_F(DownloadTest, StopIgnoredByTheTransportStillCancelsBeforeTheRename) {
  server.ignoreStop = true;
  Gate arrived;
  Gate go;
  server.afterBlock = [&](const std::wstring& path, std::size_t index) {
    if (path != InstallerPath203 || index != 0) return;
    arrived.Open();
    go.Wait();
  };
  Available();
  updater->Download();
  arrived.Wait();
  updater->Cancel();
  go.Open();
  Finish();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "Update cancelled");
  EXPECT_EQ(status.progress, 1.0f);
  EXPECT_TRUE(FileNames(cache).empty());
}

// Memory the process may not read: WriteFile refuses to take a block from
// it, as it would refuse a write the disk cannot hold.
class UnreadablePage {
 public:
  UnreadablePage() : page_(VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS)) {}
  ~UnreadablePage() { VirtualFree(page_, 0, MEM_RELEASE); }
  UnreadablePage(const UnreadablePage&) = delete;
  UnreadablePage& operator=(const UnreadablePage&) = delete;
  const std::uint8_t* get() const { return static_cast<const std::uint8_t*>(page_); }

 private:
  void* page_;
};

TEST_F(DownloadTest, WriteFailureEndsWithTheWriteTextAndTheLastProgress) {
  UnreadablePage unreadable;
  ASSERT_NE(unreadable.get(), nullptr);
  server.blockData = [&](std::size_t index, const std::uint8_t* data) {
    return index == 1 ? unreadable.get() : data;
  };
  Available();
  DownloadNow();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "Insufficient space or update write failed");
  EXPECT_EQ(status.progress, 65536.0f / 196608.0f);
  EXPECT_TRUE(FileNames(cache).empty());
}

// A name the worker picks is already taken, at the step that creates it:
// what was there stays as it was, and what the attempt made is cleaned up
// as far as the failing step says.
struct TakenNameCase {
  const char* name;
  // The taken names: "Vemo-update-" + tick + suffix.
  std::wstring_view suffix;
  // Taken by a directory, which no file stream can open for writing, rather
  // than a file holding TakenBytes.
  bool asDirectories;
  std::string message;
  float progress;
  // What lies afterwards under the staged installer's name, its partial
  // name and its sidecar's name.
  enum class Left { Nothing, Taken, Installer };
  Left installer;
  Left partial;
  Left sidecar;
  bool installerRequested;
};

void PrintTo(const TakenNameCase& c, std::ostream* os) { *os << c.name; }

class DownloadIntoATakenName : public DownloadTest, public ::testing::WithParamInterface<TakenNameCase> {
 protected:
  static constexpr std::string_view TakenBytes = "occupied";

  void ExpectLeft(const std::filesystem::path& path, TakenNameCase::Left left) {
    switch (left) {
      case TakenNameCase::Left::Nothing:
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        break;
      case TakenNameCase::Left::Taken:
        if (GetParam().asDirectories) {
          EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
        } else {
          // Not EXPECT_EQ: a replaced file would print a whole installer.
          EXPECT_TRUE(ReadBytes(path) == TakenBytes) << path << " no longer holds what was there";
        }
        break;
      case TakenNameCase::Left::Installer:
        EXPECT_TRUE(ReadBytes(path) == Installer) << path << " is not the verified installer";
        break;
    }
  }
};

TEST_P(DownloadIntoATakenName, LeavesWhatWasThere) {
  const TakenNameCase& c = GetParam();
  const auto taken = DownloadIntoTakenNames(c.suffix, TakenBytes, c.asDirectories);
  ASSERT_TRUE(taken.has_value()) << "the worker never read a tick count inside the taken names";

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, c.message);
  EXPECT_EQ(status.progress, c.progress);
  ExpectLeft(InstallerPath(), c.installer);
  ExpectLeft(InstallerPath().native() + L".partial", c.partial);
  ExpectLeft(InstallerPath().native() + L".manifest", c.sidecar);
  EXPECT_EQ(FileNames(cache).size(), taken->count + (c.installer == TakenNameCase::Left::Installer ? 1 : 0));
  EXPECT_EQ(server.requests().back().path, c.installerRequested ? InstallerPath203 : ManifestRequestPath);
}

using Left = TakenNameCase::Left;
const TakenNameCase TakenNameCases[] = {
    {"Partial", L".exe.partial", false, "Cannot create update cache file", 0.0f, Left::Nothing, Left::Taken,
     Left::Nothing, false},
    // The rename never replaces: the verified download goes with its
    // partial file, and no sidecar is written for it.
    {"Final", L".exe", false, "Cannot publish verified update cache file", 1.0f, Left::Taken, Left::Nothing,
     Left::Nothing, true},
    {"Sidecar", L".exe.manifest", true, "Cannot store signed update manifest", 1.0f, Left::Installer, Left::Nothing,
     Left::Taken, true},
};

INSTANTIATE_TEST_SUITE_P(Names, DownloadIntoATakenName, ::testing::ValuesIn(TakenNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DownloadGuard : public DownloadTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DownloadGuard, RefusesWithoutTouchingAnything) {
  Available();
  Start(GetParam().state, GetParam().installedCopy, 0.5f, "2.0.3");
  DownloadNow();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, GetParam().state);
  EXPECT_EQ(status.progress, 0.5f);
  EXPECT_EQ(window.Take(), 0);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(cache));
}

const StateCase DownloadGuardCases[] = {
    {"Idle", UpdateState::Idle, true},
    {"Checking", UpdateState::Checking, true},
    {"UpToDate", UpdateState::UpToDate, true},
    {"Downloading", UpdateState::Downloading, true},
    {"ReadyToRestart", UpdateState::ReadyToRestart, true},
    {"PreparingRestart", UpdateState::PreparingRestart, true},
    {"Failed", UpdateState::Failed, true},
    {"AvailableButNotTheInstalledCopy", UpdateState::UpdateAvailable, false},
};

INSTANTIATE_TEST_SUITE_P(States, DownloadGuard, ::testing::ValuesIn(DownloadGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, NoCachedManifestReturnsWithoutPublishing) {
  Start(UpdateState::UpdateAvailable, true, 0.5f);
  DownloadNow();
  EXPECT_EQ(updater->GetStatus().state, UpdateState::UpdateAvailable);
  EXPECT_EQ(window.Take(), 0);
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(DownloadTest, TwoDownloadsLeaveTwoPairs) {
  Available();
  DownloadNow();
  const std::filesystem::path first = InstallerPath();
  Sleep(20);  // a new tick count for the second name
  CheckNow();
  DownloadNow();
  ASSERT_EQ(updater->GetStatus().state, UpdateState::ReadyToRestart);
  EXPECT_NE(InstallerPath(), first);
  EXPECT_EQ(FileNames(cache).size(), 4u);
  EXPECT_EQ(ReadBytes(first), Installer);
  EXPECT_EQ(ReadBytes(InstallerPath()), Installer);
}

}  // namespace
}  // namespace vemo::test
