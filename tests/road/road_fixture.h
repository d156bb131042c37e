// Shared ground of the in-process road tests: a real Updater with a memory
// transport, a message-only window that collects its notifications, a cache
// directory under the build tree and a private HKEY_CURRENT_USER.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_transport.h"
#include "support/registry.h"
#include "support/signing.h"
#include "support/test_files.h"
#include "support/updater_access.h"
#include "vemo/updater.h"

namespace vemo::test {

inline constexpr wchar_t InstallerPath203[] = L"/Vemo-2.0.3-win64-setup.exe";

// A message-only window of the test's thread; counts StatusChangedMessage.
class NotificationWindow {
 public:
  NotificationWindow() {
    window_ = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window_ == nullptr) throw std::runtime_error("cannot create message-only window");
  }
  ~NotificationWindow() { DestroyWindow(window_); }
  NotificationWindow(const NotificationWindow&) = delete;
  NotificationWindow& operator=(const NotificationWindow&) = delete;

  HWND get() const { return window_; }

  // Removes and counts the notifications posted so far.
  int Take() {
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, window_, StatusChangedMessage, StatusChangedMessage, PM_REMOVE)) {
      EXPECT_EQ(message.wParam, 0u);
      EXPECT_EQ(message.lParam, 0);
      ++count;
    }
    return count;
  }

 private:
  HWND window_ = nullptr;
};

// A one-shot signal between the test's thread and the worker: an unnamed
// manual-reset event. (std::binary_semaphore's waits can miss a release
// under winpthreads, and a test that hangs tells nothing.)
class Gate {
 public:
  Gate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (event_ == nullptr) throw std::runtime_error("cannot create event");
  }
  ~Gate() { CloseHandle(event_); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() { SetEvent(event_); }
  // 60 s: far beyond any wait here, short of the test's own timeout.
  void Wait() { ASSERT_EQ(WaitForSingleObject(event_, 60000), WAIT_OBJECT_0); }

 private:
  HANDLE event_;
};

// What a manifest for `installer` (version 2.0.3 by default) says.
inline ManifestFields FieldsFor(const std::string& installer, std::string version = "2.0.3") {
  ManifestFields fields;
  fields.version = std::move(version);
  fields.sha256Hex = Sha256Hex(installer);
  fields.size = installer.size();
  return fields;
}

// A state an operation is asked from, and whether this is the installed
// copy: the rows of the Download and PrepareRestart guard tables.
struct StateCase {
  const char* name;
  UpdateState state;
  bool installedCopy;
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// File names carry a tick count that the client reads itself. To make one
// such name taken, occupy a stretch of names a little ahead of the clock,
// then wait until the clock enters the stretch: the client then reads a tick
// inside it unless its thread is held up for longer than the stretch.
struct OccupiedTicks {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// Empty when creating the files took longer than the lead: try again.
// With `asDirectories`, each name is taken by an empty directory, which no
// file stream can open for writing.
inline std::optional<OccupiedTicks> OccupyTicks(const std::filesystem::path& directory, std::wstring_view prefix,
                                                std::wstring_view suffix, std::string_view content,
                                                bool asDirectories = false) {
  constexpr std::uint64_t Lead = 3000;
  constexpr std::uint64_t Count = 300;
  std::filesystem::create_directories(directory);
  const std::uint64_t first = GetTickCount64() + Lead;
  for (std::uint64_t tick = first; tick < first + Count; ++tick) {
    const std::filesystem::path name = directory / (std::wstring(prefix) + std::to_wstring(tick) + std::wstring(suffix));
    if (asDirectories) {
      std::filesystem::create_directory(name);
    } else {
      WriteBytes(name, content);
    }
  }
  if (GetTickCount64() >= first) return std::nullopt;
  while (GetTickCount64() < first) Sleep(1);
  return OccupiedTicks{first, Count};
}

class RoadTest : public ::testing::Test {
 protected:
  // Built before the updater and destroyed after it: the worker may still
  // call into the transport until the updater's destructor has joined it.
  ScopedHkcuOverride registry;
  TempDir root{L"road"};
  std::filesystem::path cache = root / L"cache";
  NotificationWindow window;
  MemoryServer server;
  std::unique_ptr<Updater> updater = std::make_unique<Updater>(server.transport());

  void SetUp() override { updater->Initialize(window.get(), cache); }
  void TearDown() override {
    if (updater) updater->Shutdown();
  }

  // Sets the record as the client's own work would have left it.
  void Start(UpdateState state, bool installedCopy = true, float progress = 0.0f, std::string version = {}) {
    UpdateStatus status;
    status.state = state;
    status.installedCopy = installedCopy;
    status.progress = progress;
    status.version = std::move(version);
    UpdaterTestAccess::Publish(*updater, std::move(status));
    window.Take();
  }

  void Serve(const std::string& manifestText, const std::string& installer) {
    server.bodies[std::wstring(ManifestRequestPath)] = manifestText;
    server.bodies[InstallerPath203] = installer;
  }

  void Finish() { UpdaterTestAccess::JoinWorker(*updater); }

  // Check on an installed copy and wait for its outcome.
  void CheckNow() {
    updater->Check();
    Finish();
  }
};

}  // namespace vemo::test
