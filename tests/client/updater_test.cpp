// The Updater object in-process: status publication and its window message,
// snapshots, Initialize against a redirected HKEY_CURRENT_USER, Fetch with
// an application transport, Cancel, Shutdown and destruction. Workers here
// are stand-ins started through UpdaterTestAccess: Check and Download have
// their own tests.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "support/registry.h"
#include "support/test_files.h"
#include "support/updater_access.h"
#include "verification/handles.h"
#include "verification/install_location.h"
#include "vemo/updater.h"

namespace vemo {
namespace {

using Access = UpdaterTestAccess;

// A message-only window on the test thread, as the application's own
// window would receive StatusChangedMessage.
class MessageWindow {
 public:
  MessageWindow() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"VemoUpdaterTestWindow";
      return RegisterClassExW(&wc);
    }();
    if (atom == 0) throw std::runtime_error("RegisterClassExW failed");
    window_ = CreateWindowExW(0, L"VemoUpdaterTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) throw std::runtime_error("CreateWindowExW failed");
  }
  ~MessageWindow() { DestroyWindow(window_); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND get() const { return window_; }

  // Removes and counts the status messages waiting for this window; any
  // other message for it, or a parameter that is not 0, fails the test.
  int TakeStatusMessages() const {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(msg.message, StatusChangedMessage);
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
      if (msg.message == StatusChangedMessage) ++count;
    }
    return count;
  }

 private:
  HWND window_ = nullptr;
};

// Messages posted to the thread itself, as PostMessageW does with a null
// window: a client that posted without a window would show up here.
int TakeThreadMessages() {
  int count = 0;
  MSG msg;
  while (PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) ++count;
  return count;
}

void ExpectStatus(const UpdateStatus& actual, const UpdateStatus& expected) {
  EXPECT_EQ(actual.state, expected.state);
  EXPECT_EQ(actual.version, expected.version);
  EXPECT_EQ(actual.message, expected.message);
  EXPECT_EQ(actual.progress, expected.progress);
  EXPECT_EQ(actual.installedCopy, expected.installedCopy);
}

UpdateStatus Record(UpdateState state, std::string version, std::string message, float progress,
                    bool installedCopy) {
  UpdateStatus status;
  status.state = state;
  status.version = std::move(version);
  status.message = std::move(message);
  status.progress = progress;
  status.installedCopy = installedCopy;
  return status;
}

// Long enough that the short-string buffer cannot hold it, so a snapshot
// that shared storage with the record would show it.
const std::string LongText(200, 'x');

// A worker that waits for its stop request, then reports it; used where the
// test needs a worker that is alive until it is stopped.
struct StopProbe {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool stopSeen = false;

  void WaitForStop(std::stop_token stop) {
    std::unique_lock lock(mutex);
    changed.wait(lock, stop, [] { return false; });
    stopSeen = true;
    changed.notify_all();
  }
  bool AwaitStopSeen() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return stopSeen; });
  }
  bool StopSeen() {
    std::lock_guard lock(mutex);
    return stopSeen;
  }
};

// ---------------------------------------------------------------------------
// A new object.

TEST(Updater, StartsIdleWithNothingHeld) {
  Updater updater;
  ExpectStatus(updater.GetStatus(), UpdateStatus{});
  EXPECT_EQ(Access::Window(updater), nullptr);
  EXPECT_FALSE(Access::WorkerJoinable(updater));
  EXPECT_EQ(Access::ReadyEvent(updater), nullptr);
  EXPECT_EQ(Access::HelperProcess(updater), nullptr);
}

// ---------------------------------------------------------------------------
// Publication and snapshots.

TEST(UpdaterPublish, EachPublicationPostsOneMessageAndTheSnapshotShowsTheNewest) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  ASSERT_EQ(window.TakeStatusMessages(), 0);

  Access::Publish(updater, Record(UpdateState::Checking, "", "Checking signed releases...", 0.0f, false));
  Access::Publish(updater, Record(UpdateState::UpdateAvailable, "2.0.3", "A verified update is available.", 0.0f,
                                  false));
  Access::Publish(updater, Record(UpdateState::Downloading, "2.0.3", "Downloading update...", 0.25f, false));
  EXPECT_EQ(window.TakeStatusMessages(), 3);
  // Several publications before the window reads: every snapshot shows the
  // newest record.
  ExpectStatus(updater.GetStatus(), Record(UpdateState::Downloading, "2.0.3", "Downloading update...", 0.25f, false));
  ExpectStatus(updater.GetStatus(), Record(UpdateState::Downloading, "2.0.3", "Downloading update...", 0.25f, false));

  Access::Publish(updater, Record(UpdateState::Downloading, "2.0.3", "Downloading update...", 0.25f, false));
  EXPECT_EQ(window.TakeStatusMessages(), 1) << "an unchanged record is still announced";
  EXPECT_EQ(TakeThreadMessages(), 0);
}

TEST(UpdaterPublish, ReplacesEveryFieldWithTheGivenRecord) {
  Updater updater;
  const UpdateStatus first = Record(UpdateState::Failed, "9.9.9", LongText, 1.0f, true);
  Access::Publish(updater, first);
  ExpectStatus(updater.GetStatus(), first);
  const UpdateStatus second = Record(UpdateState::Checking, "", "Checking signed releases...", 0.5f, false);
  Access::Publish(updater, second);
  ExpectStatus(updater.GetStatus(), second);
}

TEST(UpdaterPublish, WithoutWindowChangesStatusAndPostsNothing) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow unrelated;
  Updater updater;
  updater.Initialize(nullptr, cache.path());
  const std::vector<UpdateStatus> records = {
      Record(UpdateState::Checking, "", "Checking signed releases...", 0.0f, false),
      Record(UpdateState::UpToDate, "2.0.2", "You are up to date.", 0.0f, false),
      Record(UpdateState::Failed, "2.0.2", "Update cancelled", 0.0f, false),
  };
  for (const UpdateStatus& record : records) {
    Access::Publish(updater, record);
    ExpectStatus(updater.GetStatus(), record);
  }
  EXPECT_EQ(TakeThreadMessages(), 0);
  EXPECT_EQ(unrelated.TakeStatusMessages(), 0);
}

TEST(UpdaterPublish, SnapshotIsIndependentOfLaterPublications) {
  Updater updater;
  const UpdateStatus first = Record(UpdateState::UpdateAvailable, "2.0.3", LongText, 0.75f, true);
  Access::Publish(updater, first);
  const UpdateStatus snapshot = updater.GetStatus();
  Access::Publish(updater, Record(UpdateState::Failed, std::string(300, 'v'), std::string(300, 'm'), 0.0f, false));
  ExpectStatus(snapshot, first);

  // Nor does changing the snapshot reach the object.
  UpdateStatus edited = updater.GetStatus();
  edited.message.assign(50, 'e');
  edited.state = UpdateState::Idle;
  EXPECT_EQ(updater.GetStatus().message, std::string(300, 'm'));
  EXPECT_EQ(updater.GetStatus().state, UpdateState::Failed);
}

TEST(UpdaterPublish, WorkerPublicationReachesTheApplicationsWindow) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  Access::StartWorker(updater, [](std::stop_token, Updater& self) {
    Access::Publish(self, Record(UpdateState::UpToDate, "2.0.2", "You are up to date.", 0.0f, false));
  });
  updater.Shutdown();
  EXPECT_EQ(window.TakeStatusMessages(), 1);
  ExpectStatus(updater.GetStatus(), Record(UpdateState::UpToDate, "2.0.2", "You are up to date.", 0.0f, false));
}

// ---------------------------------------------------------------------------
// Initialize, in this process, against a private HKEY_CURRENT_USER.

enum class Layout {
  NoUninstallKey,
  EmptyInstallLocation,
  InstalledExecutableMissing,
  InstalledExecutableIsAnotherFile,
  InstalledExecutableIsThisProcess,
  InstallLocationWithTrailingSeparator,
};

struct InitializeCase {
  const char* name;
  Layout layout;
  bool installedCopy;
};

void PrintTo(const InitializeCase& c, std::ostream* out) { *out << c.name; }

// Lays out the install location; false when the platform cannot make it.
bool PrepareLayout(Layout layout, const test::TempDir& install) {
  const std::filesystem::path installed = InstalledExecutablePath(install.path().wstring());
  switch (layout) {
    case Layout::NoUninstallKey:
      return true;
    case Layout::EmptyInstallLocation:
      test::SetInstallLocationValue(L"");
      return true;
    case Layout::InstalledExecutableMissing:
      test::SetInstallLocationValue(install.path().wstring());
      return true;
    case Layout::InstalledExecutableIsAnotherFile:
      test::SetInstallLocationValue(install.path().wstring());
      std::filesystem::create_directories(installed.parent_path());
      std::filesystem::copy_file(ExecutablePath(), installed);
      return true;
    case Layout::InstalledExecutableIsThisProcess:
    case Layout::InstallLocationWithTrailingSeparator:
      test::SetInstallLocationValue(layout == Layout::InstalledExecutableIsThisProcess
                                        ? install.path().wstring()
                                        : install.path().wstring() + L"\\");
      std::filesystem::create_directories(installed.parent_path());
      // A second name for the very file that runs: the same file, as the
      // installed copy's own path would be.
      return CreateHardLinkW(installed.c_str(), ExecutablePath().c_str(), nullptr) != FALSE;
  }
  return false;
}

class UpdaterInitialize : public testing::TestWithParam<InitializeCase> {};

TEST_P(UpdaterInitialize, DecidesWhetherThisIsTheInstalledCopy) {
  const InitializeCase& c = GetParam();
  test::ScopedHkcuOverride hkcu;
  test::TempDir install(L"install");
  test::TempDir cache(L"cache");
  if (!PrepareLayout(c.layout, install)) {
    GTEST_SKIP() << "CreateHardLinkW failed (" << GetLastError() << "): no second name for the running file";
  }
  MessageWindow window;
  Updater updater;
  const std::filesystem::path cacheDirectory = cache.path() / L"not-yet-created";
  updater.Initialize(window.get(), cacheDirectory);

  UpdateStatus expected;
  expected.installedCopy = c.installedCopy;
  ExpectStatus(updater.GetStatus(), expected);
  EXPECT_EQ(Access::Window(updater), window.get());
  EXPECT_EQ(Access::CacheDirectory(updater), cacheDirectory);
  EXPECT_FALSE(std::filesystem::exists(cacheDirectory)) << "the cache directory is left to the download";
  EXPECT_EQ(window.TakeStatusMessages(), 0);
  EXPECT_EQ(TakeThreadMessages(), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UpdaterInitialize,
                         testing::ValuesIn(std::vector<InitializeCase>{
                             {"NoUninstallKey", Layout::NoUninstallKey, false},
                             {"EmptyInstallLocation", Layout::EmptyInstallLocation, false},
                             {"InstalledExecutableMissing", Layout::InstalledExecutableMissing, false},
                             {"InstalledExecutableIsAnotherFile", Layout::InstalledExecutableIsAnotherFile, false},
                             {"InstalledExecutableIsThisProcess", Layout::InstalledExecutableIsThisProcess, true},
                             {"InstallLocationWithTrailingSeparator", Layout::InstallLocationWithTrailingSeparator,
                              true},
                         }),
                         [](const testing::TestParamInfo<InitializeCase>& info) { return info.param.name; });

TEST(UpdaterInitialize, ChangesOnlyTheInstalledCopyFlagAndANewCallDecidesAgain) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir install(L"install");
  test::TempDir cache(L"cache");
  if (!PrepareLayout(Layout::InstalledExecutableIsThisProcess, install)) {
    GTEST_SKIP() << "CreateHardLinkW failed (" << GetLastError() << "): no second name for the running file";
  }
  Updater updater;
  Access::Publish(updater, Record(UpdateState::Failed, "2.0.3", "Update cancelled", 0.5f, false));
  updater.Initialize(nullptr, cache.path());
  ExpectStatus(updater.GetStatus(), Record(UpdateState::Failed, "2.0.3", "Update cancelled", 0.5f, true));

  test::DeleteUninstallKey();
  MessageWindow window;
  updater.Initialize(window.get(), cache.path());
  ExpectStatus(updater.GetStatus(), Record(UpdateState::Failed, "2.0.3", "Update cancelled", 0.5f, false));
  EXPECT_EQ(Access::Window(updater), window.get());
  EXPECT_EQ(window.TakeStatusMessages(), 0);
}

// ---------------------------------------------------------------------------
// Fetch with the application's transport.

struct TransportCall {
  std::wstring path;
  std::uint64_t maxBytes = 0;
  bool stopRequested = false;
  const ChunkCallback* onChunk = nullptr;
};

TEST(UpdaterFetch, CallsTheApplicationsTransportWithItsArguments) {
  std::vector<TransportCall> calls;
  Updater updater([&calls](const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                           const ChunkCallback& onChunk) {
    calls.push_back({path, maxBytes, stop.stop_requested(), &onChunk});
    static const std::uint8_t block[] = {'v', 'e', 'm', 'o'};
    onChunk(block, 4);
    onChunk(block, 2);
  });
  std::string received;
  const ChunkCallback onChunk = [&received](const std::uint8_t* data, std::uint32_t size) {
    received.append(reinterpret_cast<const char*>(data), size);
  };

  Access::Fetch(updater, L"/updates/windows.manifest", 4096, std::stop_token{}, onChunk);
  std::stop_source stopped;
  stopped.request_stop();
  Access::Fetch(updater, L"/Vemo-2.0.3-win64-setup.exe", 123456789, stopped.get_token(), onChunk);

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, L"/updates/windows.manifest");
  EXPECT_EQ(calls[0].maxBytes, 4096u);
  EXPECT_FALSE(calls[0].stopRequested);
  EXPECT_EQ(calls[0].onChunk, &onChunk) << "the callback is handed on, not copied";
  EXPECT_EQ(calls[1].path, L"/Vemo-2.0.3-win64-setup.exe");
  EXPECT_EQ(calls[1].maxBytes, 123456789u);
  EXPECT_TRUE(calls[1].stopRequested);
  EXPECT_EQ(received, "vemovevemove");
}

TEST(UpdaterFetch, StopRequestedDuringTheCallReachesTheTransport) {
  std::stop_source source;
  bool seenAfterRequest = false;
  Updater updater([&](const std::wstring&, std::uint64_t, std::stop_token stop, const ChunkCallback&) {
    source.request_stop();
    seenAfterRequest = stop.stop_requested();
  });
  Access::Fetch(updater, L"/updates/windows.manifest", 4096, source.get_token(), ChunkCallback{});
  EXPECT_TRUE(seenAfterRequest);
}

// Not derived from std::exception: nothing on the way may translate it.
struct TransportRefusal {
  int id;
};

TEST(UpdaterFetch, TransportExceptionsPassThroughUnchanged) {
  int mode = 0;
  Updater updater([&mode](const std::wstring&, std::uint64_t, std::stop_token, const ChunkCallback& onChunk) {
    if (mode == 0) throw TransportRefusal{42};
    if (mode == 1) throw std::runtime_error("Update server rejected the request");
    static const std::uint8_t block[] = {1};
    onChunk(block, 1);
  });
  const ChunkCallback failingChunk = [](const std::uint8_t*, std::uint32_t) {
    throw std::filesystem::filesystem_error("write failed", std::make_error_code(std::errc::no_space_on_device));
  };

  try {
    Access::Fetch(updater, L"/p", 1, std::stop_token{}, failingChunk);
    ADD_FAILURE() << "returned normally";
  } catch (const TransportRefusal& refusal) {
    EXPECT_EQ(refusal.id, 42);
  }
  mode = 1;
  try {
    Access::Fetch(updater, L"/p", 1, std::stop_token{}, failingChunk);
    ADD_FAILURE() << "returned normally";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(typeid(error), typeid(std::runtime_error));
    EXPECT_STREQ(error.what(), "Update server rejected the request");
  }
  mode = 2;
  try {
    Access::Fetch(updater, L"/p", 1, std::stop_token{}, failingChunk);
    ADD_FAILURE() << "returned normally";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_space_on_device));
  }
}

// ---------------------------------------------------------------------------
// Cancel.

TEST(UpdaterCancel, WithoutWorkerChangesNothing) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  const UpdateStatus before = Record(UpdateState::UpToDate, "2.0.2", "You are up to date.", 0.0f, false);
  Access::Publish(updater, before);
  ASSERT_EQ(window.TakeStatusMessages(), 1);

  updater.Cancel();
  updater.Cancel();
  ExpectStatus(updater.GetStatus(), before);
  EXPECT_FALSE(Access::WorkerJoinable(updater));
  EXPECT_EQ(window.TakeStatusMessages(), 0);
}

TEST(UpdaterCancel, RequestsAStopWithoutWaitingAndTwiceIsHarmless) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  const UpdateStatus before = Record(UpdateState::Checking, "", "Checking signed releases...", 0.0f, false);
  Access::Publish(updater, before);
  ASSERT_EQ(window.TakeStatusMessages(), 1);

  // The worker stays alive after seeing the stop until the test lets it go:
  // a Cancel that waited for it would never return.
  StopProbe probe;
  std::mutex gate;
  std::unique_lock hold(gate);
  Access::StartWorker(updater, [&](std::stop_token stop, Updater&) {
    probe.WaitForStop(stop);
    std::lock_guard released(gate);
  });
  updater.Cancel();
  updater.Cancel();
  EXPECT_TRUE(probe.AwaitStopSeen());
  ExpectStatus(updater.GetStatus(), before);
  EXPECT_EQ(window.TakeStatusMessages(), 0);
  hold.unlock();

  updater.Shutdown();
  // After the worker has ended.
  updater.Cancel();
  ExpectStatus(updater.GetStatus(), before);
  EXPECT_EQ(window.TakeStatusMessages(), 0);
}

// ---------------------------------------------------------------------------
// Shutdown and destruction.

TEST(UpdaterShutdown, StopsAndWaitsForTheWorkerWhoseLastMessageStillArrives) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  StopProbe probe;
  Access::StartWorker(updater, [&probe](std::stop_token stop, Updater& self) {
    probe.WaitForStop(stop);
    Access::Publish(self, Record(UpdateState::Failed, "", "Update cancelled", 0.0f, false));
  });

  updater.Shutdown();
  EXPECT_TRUE(probe.StopSeen()) << "Shutdown returned before the worker ended";
  EXPECT_FALSE(Access::WorkerJoinable(updater));
  EXPECT_EQ(Access::Window(updater), nullptr);
  EXPECT_EQ(window.TakeStatusMessages(), 1);
  ExpectStatus(updater.GetStatus(), Record(UpdateState::Failed, "", "Update cancelled", 0.0f, false));

  // Nothing is posted any more.
  Access::Publish(updater, Record(UpdateState::Checking, "", "Checking signed releases...", 0.0f, false));
  EXPECT_EQ(window.TakeStatusMessages(), 0);
  EXPECT_EQ(TakeThreadMessages(), 0);
}

TEST(UpdaterShutdown, ReleasesBothHandlesWithoutSignallingAndKeepsTheRest) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  const UpdateStatus before = Record(UpdateState::PreparingRestart, "2.0.3", "Preparing update restart...", 1.0f,
                                     false);
  Access::Publish(updater, before);
  ASSERT_EQ(window.TakeStatusMessages(), 1);

  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  UniqueHandle ourEvent;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), ourEvent.put(), 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  HANDLE process = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  Access::SetRestartHandles(updater, event, process);

  updater.Shutdown();
  EXPECT_EQ(Access::ReadyEvent(updater), nullptr);
  EXPECT_EQ(Access::HelperProcess(updater), nullptr);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the event handle is still open";
  EXPECT_FALSE(GetHandleInformation(process, &flags)) << "the process handle is still open";
  EXPECT_EQ(WaitForSingleObject(ourEvent.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the event was signalled";
  ExpectStatus(updater.GetStatus(), before);
  EXPECT_EQ(Access::CacheDirectory(updater), cache.path());
  EXPECT_EQ(window.TakeStatusMessages(), 0);

  // A second Shutdown finds nothing to do.
  updater.Shutdown();
  EXPECT_EQ(Access::ReadyEvent(updater), nullptr);
  EXPECT_EQ(Access::HelperProcess(updater), nullptr);
  ExpectStatus(updater.GetStatus(), before);
  EXPECT_EQ(window.TakeStatusMessages(), 0);
}

TEST(UpdaterShutdown, InitializeAfterShutdownSetsAWindowAgain) {
  test::ScopedHkcuOverride hkcu;
  test::TempDir cache;
  MessageWindow window;
  Updater updater;
  updater.Initialize(window.get(), cache.path());
  updater.Shutdown();
  updater.Initialize(window.get(), cache.path());
  Access::Publish(updater, Record(UpdateState::Checking, "", "Checking signed releases...", 0.0f, false));
  EXPECT_EQ(window.TakeStatusMessages(), 1);
}

TEST(UpdaterDestruction, StopsTheWorkerAndReleasesTheHandles) {
  StopProbe probe;
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HANDLE process = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  {
    Updater updater;
    Access::SetRestartHandles(updater, event, process);
    Access::StartWorker(updater, [&probe](std::stop_token stop, Updater&) { probe.WaitForStop(stop); });
  }
  EXPECT_TRUE(probe.StopSeen());
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(event, &flags));
  EXPECT_FALSE(GetHandleInformation(process, &flags));
}

}  // namespace
}  // namespace vemo
