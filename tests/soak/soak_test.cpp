// One Updater in one process, driven the way an application drives it, round
// after round against the local HTTPS test server:
//
//   cancel round   Check -> UpdateAvailable; Download; once the first block
//                  has arrived, Cancel -> Failed "Update cancelled"
//   restart round  Check -> UpdateAvailable; Download -> ReadyToRestart;
//                  PrepareRestart starts the helper, which refuses (this
//                  process is not the installed application) -> PollRestart
//                  until Failed "Update helper rejected the installation. ..."
//
// After the first round of each kind the process's handles and private
// memory are read; after 199 more cancel rounds and 49 more restart rounds
// they must read the same, within the margins below. After Shutdown no
// thread that ran the client's work may be left.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_transport.h"
#include "server/server_info.h"
#include "support/handle_slots.h"
#include "support/signing.h"
#include "support/test_files.h"
#include "support/updater_access.h"
#include "verification/handles.h"
#include "vemo/updater.h"

namespace vemo {
namespace {

constexpr int CancelRounds = 200;
constexpr int RestartRounds = 50;
constexpr std::uint64_t InstallerBytes = 4 * 65536;
constexpr auto StepTimeout = std::chrono::seconds(60);

const char* const CancelledText = "Update cancelled";
const char* const RejectedText = "Update helper rejected the installation. Vemo was not closed.";

// Margins, and why they are not zero:
// - handles: a leak in a round costs at least one handle per round, so 199
//   rounds would show at least 199; a few may come and go inside the
//   platform's own libraries (WinHTTP's resolver, the loader), never per
//   round.
// - memory: the heap keeps freed blocks for reuse and grows in whole
//   segments, and the platform's caches (TLS sessions, loader data) fill
//   during the first rounds and then hold: under Wine the reading rises by
//   about 200 KiB over the first twenty rounds and stays flat after that.
//   A leak of 3 KiB a round adds 744 KiB.
// The platform's thread pool also starts and retires idle threads on its own
// schedule, and each thread's stack is private memory (Wine counts about
// 1 MiB for a pool thread), so each reading waits until the process's thread
// count has held still for SettleTime: by then the pool has retired what it
// no longer uses (Wine retires a worker after 5 s without work).
constexpr auto SettleTime = std::chrono::milliseconds(5500);
constexpr std::int64_t HandleMargin = 8;
constexpr std::int64_t MemoryMarginBytes = 512 * 1024;

std::int64_t GetProcessHandleCountReading() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
  return count;
}

PROCESS_MEMORY_COUNTERS_EX MemoryCounters() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters;
}

std::int64_t PrivateUsage() { return static_cast<std::int64_t>(MemoryCounters().PrivateUsage); }

// Documented as the same commit charge as PrivateUsage.
std::int64_t PagefileUsage() { return static_cast<std::int64_t>(MemoryCounters().PagefileUsage); }

std::set<DWORD> ProcessThreads() {
  std::set<DWORD> threads;
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) throw std::runtime_error("CreateToolhelp32Snapshot failed");
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
  }
  return threads;
}

// Waits until the thread count has not changed for SettleTime (at most
// three times that in all) and returns it.
std::size_t SettleThreads() {
  const auto start = std::chrono::steady_clock::now();
  std::size_t count = ProcessThreads().size();
  auto since = start;
  for (auto now = start; now - since < SettleTime && now - start < 3 * SettleTime;
       now = std::chrono::steady_clock::now()) {
    Sleep(100);
    const std::size_t seen = ProcessThreads().size();
    if (seen != count) {
      count = seen;
      since = std::chrono::steady_clock::now();
    }
  }
  return count;
}

// The client's transport, to the test server on loopback. On a cancel round
// it holds the worker after the installer's first block until Cancel has
// requested the stop, so every cancel lands in the middle of a transfer.
class SoakTransport {
 public:
  SoakTransport(std::uint16_t port, std::wstring prefix) : port_(port), prefix_(std::move(prefix)) {}

  Transport transport() {
    return [this](const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                  const ChunkCallback& onChunk) { Get(path, maxBytes, std::move(stop), onChunk); };
  }

  void HoldNextInstaller() { hold_ = true; }

  bool WaitForHeldBlock() { return WaitForSingleObject(heldBlock_.get(), 60000) == WAIT_OBJECT_0; }

  // The thread of the last held transfer, and a handle that keeps its id
  // from being given to another thread.
  DWORD HeldWorkerId() const { return heldWorkerId_; }
  HANDLE HeldWorker() const { return heldWorker_.get(); }

 private:
  void Get(const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop, const ChunkCallback& onChunk) {
    const bool hold = path != ManifestRequestPath && hold_.exchange(false);
    if (!hold) {
      HttpGetFrom(std::wstring(test::ServerHost), port_, TransferDeadlineSeconds, prefix_ + path, maxBytes, stop,
                  onChunk);
      return;
    }
    bool held = false;
    HttpGetFrom(std::wstring(test::ServerHost), port_, TransferDeadlineSeconds, prefix_ + path, maxBytes, stop,
                [&](const std::uint8_t* data, std::uint32_t size) {
                  onChunk(data, size);
                  if (held) return;
                  held = true;
                  heldWorker_.reset(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
                  heldWorkerId_ = GetCurrentThreadId();
                  SetEvent(heldBlock_.get());
                  // Polled: a std::stop_callback here, destroyed while
                  // request_stop was still finishing on the other thread,
                  // hung this runtime's stop state now and then.
                  const auto deadline = std::chrono::steady_clock::now() + StepTimeout;
                  while (!stop.stop_requested()) {
                    if (std::chrono::steady_clock::now() > deadline) {
                      throw std::runtime_error("soak: Cancel never reached the worker");
                    }
                    Sleep(1);
                  }
                });
  }

  std::uint16_t port_;
  std::wstring prefix_;
  std::atomic<bool> hold_{false};
  UniqueHandle heldBlock_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  // Written on the worker before heldBlock_ is set, read after it.
  UniqueHandle heldWorker_;
  DWORD heldWorkerId_ = 0;
};

// A message-only window of the test's thread, answered the way an
// application answers it: a snapshot for every notification.
class StatusWindow {
 public:
  StatusWindow() {
    window_ = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window_ == nullptr) throw std::runtime_error("cannot create message-only window");
  }
  ~StatusWindow() { DestroyWindow(window_); }
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  HWND get() const { return window_; }

  // Pumps until `done` holds for a snapshot, or StepTimeout passes.
  UpdateStatus PumpUntil(const Updater& updater, const std::function<bool(const UpdateStatus&)>& done,
                         const std::function<void()>& eachTurn = {}) {
    const auto deadline = std::chrono::steady_clock::now() + StepTimeout;
    UpdateStatus status = updater.GetStatus();
    while (!done(status) && std::chrono::steady_clock::now() < deadline) {
      if (eachTurn) eachTurn();
      MSG message;
      if (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
      } else {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_POSTMESSAGE);
      }
      status = updater.GetStatus();
    }
    return status;
  }

 private:
  HWND window_ = nullptr;
};

bool IsState(const UpdateStatus& status, UpdateState state) { return status.state == state; }

struct Reading {
  std::int64_t handles = 0;
  std::int64_t memory = 0;
  std::int64_t threads = 0;
};

// Which pair of readings a soak asserts on.
struct CounterSet {
  const char* name;
  std::int64_t (*handles)();
  std::int64_t (*memory)();
  // Why the pair cannot be read here, when it reads 0 in a live process.
  const char* unreadable;
};

// Names the row in test listings, in place of its bytes.
void PrintTo(const CounterSet& counters, std::ostream* out) { *out << counters.name; }

class SoakTest : public ::testing::TestWithParam<CounterSet> {
 protected:
  void SetUp() override {
    const CounterSet& counters = GetParam();
    if (counters.handles() <= 0 || counters.memory() <= 0) GTEST_SKIP() << counters.unreadable;
    const test::ServerPorts ports = test::ReadServerPorts();
    const std::string installer = test::PatternBytes(InstallerBytes, 7);
    test::ManifestFields fields;
    fields.sha256Hex = test::Sha256Hex(installer);
    fields.size = installer.size();
    folder.Put(L"/Vemo-2.0.3-win64-setup.exe", installer);
    folder.Put(ManifestRequestPath, test::SignedManifest(fields));
    server = std::make_unique<SoakTransport>(ports.trusted, folder.Prefix());
  }

  Reading Read() const {
    const auto threads = static_cast<std::int64_t>(SettleThreads());
    return {GetParam().handles(), GetParam().memory(), threads};
  }

  void CheckAvailable(Updater& updater) {
    updater.Check();
    const UpdateStatus status = window.PumpUntil(updater, [](const UpdateStatus& s) {
      return !IsState(s, UpdateState::Checking);
    });
    ASSERT_EQ(status.state, UpdateState::UpdateAvailable) << status.message;
  }

  void CancelRound(Updater& updater) {
    ASSERT_NO_FATAL_FAILURE(CheckAvailable(updater));
    server->HoldNextInstaller();
    updater.Download();
    ASSERT_TRUE(server->WaitForHeldBlock()) << "no installer block arrived";
    updater.Cancel();
    const UpdateStatus status = window.PumpUntil(updater, [](const UpdateStatus& s) {
      return !IsState(s, UpdateState::Downloading);
    });
    ASSERT_EQ(status.state, UpdateState::Failed);
    ASSERT_EQ(status.message, CancelledText);
  }

  void RestartRound(Updater& updater) {
    ASSERT_NO_FATAL_FAILURE(CheckAvailable(updater));
    updater.Download();
    UpdateStatus status = window.PumpUntil(updater, [](const UpdateStatus& s) {
      return !IsState(s, UpdateState::Downloading);
    });
    ASSERT_EQ(status.state, UpdateState::ReadyToRestart) << status.message;
    ASSERT_TRUE(updater.PrepareRestart()) << updater.GetStatus().message;
    bool signalled = false;
    status = window.PumpUntil(
        updater, [](const UpdateStatus& s) { return !IsState(s, UpdateState::PreparingRestart); },
        [&] { signalled = signalled || updater.PollRestart(); });
    ASSERT_FALSE(signalled) << "the helper accepted a process that is not the installed application";
    ASSERT_EQ(status.state, UpdateState::Failed);
    ASSERT_EQ(status.message, RejectedText);
    // The client never removes its cache files (helper copies, installers);
    // an application cleans them between updates, and so does the soak, to
    // keep 50 rounds of them off the disk.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(cache, ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }

  test::ServedFolder folder;
  std::unique_ptr<SoakTransport> server;
  test::TempDir root{L"soak"};
  std::filesystem::path cache = root / L"cache";
  StatusWindow window;
};

TEST_P(SoakTest, RoundsLeaveHandlesMemoryAndThreadsAsAfterTheFirst) {
  Updater updater(server->transport());
  updater.Initialize(window.get(), cache);
  UpdaterTestAccess::MarkInstalledCopy(updater);

  ASSERT_NO_FATAL_FAILURE(CancelRound(updater));
  ASSERT_NO_FATAL_FAILURE(RestartRound(updater));
  const Reading first = Read();
  for (int round = 1; round < CancelRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(CancelRound(updater)) << "cancel round " << round + 1;
  }
  for (int round = 1; round < RestartRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(RestartRound(updater)) << "restart round " << round + 1;
  }
  const Reading last = Read();
  EXPECT_LE(std::abs(last.handles - first.handles), HandleMargin)
      << "handles after the first round " << first.handles << ", after all rounds " << last.handles;
  EXPECT_LE(std::abs(last.memory - first.memory), MemoryMarginBytes)
      << "private bytes after the first round " << first.memory << " with " << first.threads
      << " threads, after all rounds " << last.memory << " with " << last.threads << " threads";

  // Shutdown in the middle of a transfer, with the worker held in it.
  ASSERT_NO_FATAL_FAILURE(CheckAvailable(updater));
  server->HoldNextInstaller();
  updater.Download();
  ASSERT_TRUE(server->WaitForHeldBlock()) << "no installer block arrived";
  const std::set<DWORD> threadsBefore = ProcessThreads();
  const DWORD worker = server->HeldWorkerId();
  ASSERT_EQ(threadsBefore.count(worker), 1u) << "the snapshot does not show the running worker";
  updater.Shutdown();
  const std::set<DWORD> threadsAfter = ProcessThreads();
  EXPECT_EQ(threadsAfter.count(worker), 0u) << "worker thread " << worker << " is still running";
  EXPECT_EQ(threadsAfter.size(), threadsBefore.size() - 1);
  EXPECT_EQ(WaitForSingleObject(server->HeldWorker(), 0), WAIT_OBJECT_0);
  const UpdateStatus status = updater.GetStatus();
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, CancelledText);
}

const CounterSet CounterSets[] = {
    {"HandleCountAndPrivateUsage", GetProcessHandleCountReading, PrivateUsage,
     "Wine reports 0 for GetProcessHandleCount and for PrivateUsage; the HandleSlotsAndCommitCharge case "
     "reads the same quantities through the process's handle slots and PagefileUsage"},
    {"HandleSlotsAndCommitCharge", [] { return test::OpenHandleSlots(); }, PagefileUsage, "no handle slot or PagefileUsage reads here"},
};

INSTANTIATE_TEST_SUITE_P(Counters, SoakTest, ::testing::ValuesIn(CounterSets),
                         [](const ::testing::TestParamInfo<CounterSet>& info) { return info.param.name; });

}  // namespace
}  // namespace vemo
