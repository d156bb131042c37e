// Check and Download through the built-in WinHTTP transport against the
// local HTTPS update server, each test in a folder of its own there.
#include <gtest/gtest.h>

#include "http_transport.h"
#include "road_fixture.h"
#include "server/server_info.h"

namespace vemo::test {
namespace {

// Every test serves this same 196608-byte body; the one-byte-long and one-byte-short fault cases
// below are built from it, and FieldsFor(Installer) puts its facts into the signed manifest.
const std::string Installer = PatternBytes(196608, 5);

// No private HKEY_CURRENT_USER here: WinHTTP finds the test CA in the
// current user's Root store. Initialize only reads the uninstall key, and
// the running test program is never the installed copy.
class HttpsRoad : public ::testing::Test {
 protected:
  TempDir root{L"road-https"};
  std::filesystem::path cache = root / L"cache";
  ServedFolder folder;
  ServerPorts ports = ReadServerPorts();
  NotificationWindow window;
  // The transport reads folder and ports through this on every request, so it depends on both
  // being declared, and so constructed, before updater. Each path is sent to the trusted port
  // under this test's own folder prefix, which keeps tests from seeing each other's files.
  Updater updater{[this](const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                         const ChunkCallback& onChunk) {
    HttpGetFrom(std::wstring(ServerHost), ports.trusted, TransferDeadlineSeconds, folder.Prefix() + path, maxBytes,
                std::move(stop), onChunk);
  }};

  // Runs after Initialize so that the published status, with installedCopy forced on, replaces
  // what Initialize derived from the uninstall key.
  void SetUp() override {
    updater.Initialize(window.get(), cache);
    UpdateStatus installed;
    installed.installedCopy = true;
    UpdaterTestAccess::Publish(updater, installed);
  }

  // Check only starts the worker. JoinWorker waits for it, so GetStatus returns the finished
  // result rather than an in-between state.
  UpdateStatus CheckNow() {
    updater.Check();
    UpdaterTestAccess::JoinWorker(updater);
    return updater.GetStatus();
  }

  UpdateStatus DownloadNow() {
    updater.Download();
    UpdaterTestAccess::JoinWorker(updater);
    return updater.GetStatus();
  }
};

// name becomes the test's suffix and PrintTo output, size is the length of an all-'x' manifest
// body, and message is the exact failure text expected.
struct ManifestBodyCase {
  const char* name;
  std::size_t size;
  std::string message;
};

void PrintTo(const ManifestBodyCase& c, std::ostream* os) { *os << c.name; }

class HttpsManifestSize : public HttpsRoad, public ::testing::WithParamInterface<ManifestBodyCase> {};

// The two cases fix the manifest limit at 4096 bytes. With 4096 bytes the body gets through the
// transport and the parser then rejects it. With 4097 bytes the transport's own size check stops
// it first, so the parser's message never appears.
TEST_P(HttpsManifestSize, LimitIsTheManifestMaximum) {
  folder.Put(L"/updates/windows.manifest", std::string(GetParam().size, 'x'));
  const UpdateStatus status = CheckNow();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, GetParam().message);
}

const ManifestBodyCase ManifestBodyCases[] = {
    {"ExactlyTheLimitReachesTheParser", 4096, "Update signature or manifest is invalid. Nothing was installed."},
    {"OneByteMoreStopsInTheTransport", 4097, "Update response exceeded its size limit"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, HttpsManifestSize, ::testing::ValuesIn(ManifestBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole road: Check finds the signed manifest, then Download stages the installer with
// progress at exactly 1.0.
TEST_F(HttpsRoad, ChecksAndStagesOverHttps) {
  const std::string manifestText = SignedManifest(FieldsFor(Installer));
  folder.Put(L"/updates/windows.manifest", manifestText);
  folder.Put(L"/Vemo-2.0.3-win64-setup.exe", Installer);

  ASSERT_EQ(CheckNow().state, UpdateState::UpdateAvailable);
  const UpdateStatus status = DownloadNow();
  EXPECT_EQ(status.state, UpdateState::ReadyToRestart);
  EXPECT_EQ(status.progress, 1.0f);

  const std::filesystem::path installer = UpdaterTestAccess::InstallerPath(updater);
  const std::wstring name = installer.filename().wstring();
  // After staging, the cache holds exactly two files: the installer and a copy of its manifest
  // under the same name plus ".manifest".
  EXPECT_EQ(FileNames(cache), (std::vector<std::wstring>{name, name + L".manifest"}));
  EXPECT_EQ(ReadBytes(installer), Installer);
  // Byte for byte what the server sent.
  EXPECT_EQ(ReadBytes(cache / (name + L".manifest")), ReadBytes(folder.Directory() / L"updates" / L"windows.manifest"));
}

struct InstallerFaultCase {
  const char* name;
  bool served;
  std::string body;
  std::string message;
};

void PrintTo(const InstallerFaultCase& c, std::ostream* os) { *os << c.name; }

class HttpsInstallerFault : public HttpsRoad, public ::testing::WithParamInterface<InstallerFaultCase> {};

// Each fault must end in Failed with an empty cache, so no partial or rejected installer is left
// behind. A missing file gets the transport's unavailable text. One extra byte goes past the limit
// the client passes for the installer. One byte short is received in full but fails the integrity
// check.
TEST_P(HttpsInstallerFault, FailsAndLeavesTheCacheEmpty) {
  folder.Put(L"/updates/windows.manifest", SignedManifest(FieldsFor(Installer)));
  if (GetParam().served) folder.Put(L"/Vemo-2.0.3-win64-setup.exe", GetParam().body);
  ASSERT_EQ(CheckNow().state, UpdateState::UpdateAvailable);

  const UpdateStatus status = DownloadNow();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, GetParam().message);
  EXPECT_TRUE(FileNames(cache).empty());
}

const InstallerFaultCase InstallerFaultCases[] = {
    {"NotFound", false, "", "The update file is unavailable. Check again later or use the website installer."},
    {"OneByteLong", true, Installer + "x", "Update response exceeded its size limit"},
    {"OneByteShort", true, Installer.substr(1), "Downloaded update failed integrity checks"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, HttpsInstallerFault, ::testing::ValuesIn(InstallerFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo::test
