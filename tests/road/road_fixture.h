// Shared ground of the in-process road tests: a real Updater with a memory
// transport, a message-only window that collects its notifications, a cache
// directory under the build tree and a private HKEY_CURRENT_USER.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "memory_transport.h"
#include "support/registry.h"
#include "support/signing.h"
#include "support/test_files.h"
#include "updater_access.h"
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

// What a manifest for `installer` (version 2.0.3 by default) says.
inline ManifestFields FieldsFor(const std::string& installer, std::string version = "2.0.3") {
  ManifestFields fields;
  fields.version = std::move(version);
  fields.sha256Hex = Sha256Hex(installer);
  fields.size = installer.size();
  return fields;
}

inline std::vector<std::wstring> FileNames(const std::filesystem::path& directory) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    names.push_back(entry.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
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
