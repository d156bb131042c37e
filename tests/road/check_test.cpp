#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache_files.h"
#include "road_fixture.h"

namespace vemo::test {
namespace {

const std::string Installer = PatternBytes(65536, 3);

using CheckTest = RoadTest;

struct GuardCase {
  const char* name;
  std::int32_t state;
  bool runs;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class CheckGuard : public RoadTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(CheckGuard, RunsOnlyWhereNoWorkIsUnderWay) {
  Serve(SignedManifest(FieldsFor(Installer)), Installer);
  Start(static_cast<UpdateState>(GetParam().state), false, 0.25f, "1.0.0");

  updater->Check();
  Finish();

  const UpdateStatus status = updater->GetStatus();
  if (GetParam().runs) {
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(status.state, UpdateState::UpdateAvailable);
    EXPECT_EQ(status.version, "2.0.3");
    EXPECT_EQ(window.Take(), 2);
  } else {
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(static_cast<std::int32_t>(status.state), GetParam().state);
    EXPECT_EQ(status.version, "1.0.0");
    EXPECT_EQ(window.Take(), 0);
    EXPECT_FALSE(UpdaterTestAccess::Manifest(*updater).has_value());
  }
  EXPECT_EQ(status.progress, 0.25f);
  EXPECT_FALSE(status.installedCopy);
}

const GuardCase GuardCases[] = {
    {"Idle", 0, true},           {"Checking", 1, false},         {"UpToDate", 2, true},
    {"UpdateAvailable", 3, true}, {"Downloading", 4, false},     {"ReadyToRestart", 5, true},
    {"PreparingRestart", 6, false}, {"Failed", 7, true},         {"UnknownEight", 8, true},
    {"NegativeOne", -1, true},
};

INSTANTIATE_TEST_SUITE_P(States, CheckGuard, ::testing::ValuesIn(GuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, CheckDuringACheckLeavesTheRunningWorkerAlone) {
  Serve(SignedManifest(FieldsFor(Installer)), Installer);
  Gate arrived;
  Gate go;
  server.beforeBlock = [&](const std::wstring&, std::size_t) {
    arrived.Open();
    go.Wait();
  };
  updater->Check();
  arrived.Wait();

  updater->Check();  // would never return if it waited for the blocked worker
  EXPECT_EQ(updater->GetStatus().state, UpdateState::Checking);
  EXPECT_TRUE(UpdaterTestAccess::WorkerJoinable(*updater));

  go.Open();
  Finish();
  EXPECT_EQ(updater->GetStatus().state, UpdateState::UpdateAvailable);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(window.Take(), 2);
}

struct OutcomeCase {
  const char* name;
  std::string version;
  UpdateState state;
  std::string message;
  bool installedCopy;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class CheckOutcome : public RoadTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CheckOutcome, PublishesTheVersionAndKeepsTheManifest) {
  const OutcomeCase& c = GetParam();
  const std::string text = SignedManifest(FieldsFor(Installer, c.version));
  Serve(text, Installer);
  Start(UpdateState::Failed, c.installedCopy, 0.75f, "0.9.0");

  updater->Check();
  const UpdateStatus checking = updater->GetStatus();
  Finish();
  const UpdateStatus outcome = updater->GetStatus();

  // The worker may already have replaced Checking; when it has not, the
  // record is Check's own.
  if (checking.state == UpdateState::Checking) {
    EXPECT_EQ(checking.message, "Checking signed releases...");
    EXPECT_EQ(checking.version, "0.9.0");
  }
  EXPECT_EQ(outcome.state, c.state);
  EXPECT_EQ(outcome.message, c.message);
  EXPECT_EQ(outcome.version, c.version);
  EXPECT_EQ(outcome.progress, 0.75f);
  EXPECT_EQ(outcome.installedCopy, c.installedCopy);
  EXPECT_EQ(window.Take(), 2);

  const auto& kept = UpdaterTestAccess::Manifest(*updater);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->version, c.version);
  EXPECT_EQ(kept->signedText + EncodeHex(kept->signature) + "\n", text);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, L"/updates/windows.manifest");
  EXPECT_EQ(requests[0].maxBytes, 4096u);
}

const OutcomeCase OutcomeCases[] = {
    {"Newer", "2.0.3", UpdateState::UpdateAvailable, "A verified update is available.", true},
    {"NewerMajor", "10.0.0", UpdateState::UpdateAvailable, "A verified update is available.", false},
    {"Equal", "2.0.2", UpdateState::UpToDate, "You are up to date.", true},
    {"Older", "1.9.9", UpdateState::UpToDate, "You are up to date.", false},
};

INSTANTIATE_TEST_SUITE_P(Versions, CheckOutcome, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One digit of the installer's SHA-256 changed: still well formed, so only
// the signature can catch it.
std::string Tampered(std::string text) {
  const std::size_t at = text.find(Sha256Hex(Installer));
  text[at] = text[at] == '0' ? '1' : '0';
  return text;
}

struct RefusalCase {
  const char* name;
  std::string body;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CheckRefusal : public RoadTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CheckRefusal, FailsAndKeepsTheEarlierManifest) {
  Serve(SignedManifest(FieldsFor(Installer)), Installer);
  Start(UpdateState::Idle, true);
  CheckNow();
  ASSERT_EQ(updater->GetStatus().state, UpdateState::UpdateAvailable);
  window.Take();

  server.bodies[std::wstring(ManifestRequestPath)] = GetParam().body;
  CheckNow();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, GetParam().message);
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_TRUE(status.installedCopy);
  EXPECT_EQ(window.Take(), 2);
  ASSERT_TRUE(UpdaterTestAccess::Manifest(*updater).has_value());
  EXPECT_EQ(UpdaterTestAccess::Manifest(*updater)->version, "2.0.3");
}

const std::string Invalid = "Update signature or manifest is invalid. Nothing was installed.";

ManifestFields Fields204() { return FieldsFor(Installer, "2.0.4"); }

ManifestFields Expired() {
  ManifestFields fields = FieldsFor(Installer, "2.0.4");
  fields.expiry = NowSeconds() - 1;
  return fields;
}

ManifestFields OtherHost() {
  ManifestFields fields = FieldsFor(Installer, "2.0.4");
  fields.url = "https://updates.vemo.example.evil.test/Vemo-2.0.4-win64-setup.exe";
  return fields;
}

const RefusalCase RefusalCases[] = {
    {"EmptyBody", "", Invalid},
    {"SignedWithAnotherKey", SignedManifest(Fields204(), GenerateSigningKey()), Invalid},
    {"TamperedAfterSigning", Tampered(SignedManifest(Fields204())), Invalid},
    {"Expired", SignedManifest(Expired()), Invalid},
    {"InstallerOnAnotherHost", SignedManifest(OtherHost()), Invalid},
    {"FullLimitOfJunk", std::string(4096, 'x'), Invalid},
    {"OneByteOverTheLimit", std::string(4097, 'x'), "Update response exceeded its size limit"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, CheckRefusal, ::testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, TransportFailureTextIsPublishedAsIs) {
  Start(UpdateState::Idle, false, 0.5f, "2.0.3");
  CheckNow();  // nothing served: the transport's 404 text for the manifest

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "No signed update has been published yet.");
  EXPECT_EQ(status.version, "2.0.3");
  EXPECT_EQ(status.progress, 0.5f);
  EXPECT_FALSE(UpdaterTestAccess::Manifest(*updater).has_value());
}

TEST_F(CheckTest, StopWhileTheBodyArrivesCancels) {
  Serve(SignedManifest(FieldsFor(Installer)), Installer);
  server.blockBytes = 16;
  Gate arrived;
  Gate go;
  server.beforeBlock = [&](const std::wstring&, std::size_t index) {
    if (index != 2) return;
    arrived.Open();
    go.Wait();
  };
  Start(UpdateState::Idle, true);
  updater->Check();
  arrived.Wait();
  updater->Cancel();
  go.Open();
  Finish();

  const UpdateStatus status = updater->GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "Update cancelled");
  EXPECT_TRUE(status.version.empty());
  EXPECT_FALSE(UpdaterTestAccess::Manifest(*updater).has_value());
}

TEST_F(CheckTest, StopAfterTheBodyArrivedChangesNothing) {
  Serve(SignedManifest(FieldsFor(Installer)), Installer);
  Start(UpdateState::Idle, true);
  // The manifest is one block: the stop comes after the last one.
  Gate arrived;
  Gate go;
  server.afterBlock = [&](const std::wstring&, std::size_t) {
    arrived.Open();
    go.Wait();
  };
  updater->Check();
  arrived.Wait();
  updater->Cancel();
  go.Open();
  Finish();

  ASSERT_TRUE(UpdaterTestAccess::StopRequested(*updater)) << "the stop never reached the worker";
  EXPECT_EQ(updater->GetStatus().state, UpdateState::UpdateAvailable);
}

TEST_F(CheckTest, SecondCheckReplacesTheManifest) {
  Serve(SignedManifest(FieldsFor(Installer, "2.0.3")), Installer);
  Start(UpdateState::Idle, true);
  CheckNow();
  server.bodies[std::wstring(ManifestRequestPath)] = SignedManifest(FieldsFor(Installer, "2.1.0"));
  CheckNow();

  EXPECT_EQ(updater->GetStatus().version, "2.1.0");
  ASSERT_TRUE(UpdaterTestAccess::Manifest(*updater).has_value());
  EXPECT_EQ(UpdaterTestAccess::Manifest(*updater)->version, "2.1.0");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace vemo::test
