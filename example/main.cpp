// A stand-in for the Vemo application: drives vemo::Updater from its message
// loop the way the real application does, and writes every status it
// receives to a log, so tests and the demo can follow an update.
//
//   VemoExample.exe --cache <dir> --port <n> [--host <name>] [--prefix <path>]
//                   --status-log <file> [--restart-when-exists <file>]
//
// The road: Initialize -> Check -> (UpdateAvailable) Download ->
// (ReadyToRestart) PrepareRestart, at once or once the --restart-when-exists
// file appears -> PollRestart on a timer -> true: exit with 0 so the helper
// can install. Every request goes to https://<host>:<port><prefix><path>.
//
// Ways out (exit codes): 0 the helper accepted the update; 1 the update
// failed (the Failed status is logged); 2 up to date; 3 bad command line;
// 4 not running as the installed copy, so there is nothing to download.
//
// Started with no arguments (as the update helper relaunches it), it appends
// "Relaunched" to the status log named by VEMO_EXAMPLE_STATUS_LOG, which the
// first instance put into the environment that the helper inherits, and
// exits with 0.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "http_transport.h"
#include "vemo/updater.h"

namespace {

constexpr wchar_t StatusLogVariable[] = L"VEMO_EXAMPLE_STATUS_LOG";
constexpr UINT_PTR PollTimer = 1;
constexpr UINT PollIntervalMs = 100;

enum ExitCode : int { ExitForUpdate = 0, UpdateFailed = 1, UpToDate = 2, BadCommandLine = 3, NotInstalled = 4 };

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void AppendLine(const std::filesystem::path& log, const std::string& line) {
  std::ofstream out(log, std::ios::binary | std::ios::app);
  out << line << "\n";
}

const char* StateName(vemo::UpdateState state) {
  switch (state) {
    case vemo::UpdateState::Idle: return "Idle";
    case vemo::UpdateState::Checking: return "Checking";
    case vemo::UpdateState::UpToDate: return "UpToDate";
    case vemo::UpdateState::UpdateAvailable: return "UpdateAvailable";
    case vemo::UpdateState::Downloading: return "Downloading";
    case vemo::UpdateState::ReadyToRestart: return "ReadyToRestart";
    case vemo::UpdateState::PreparingRestart: return "PreparingRestart";
    case vemo::UpdateState::Failed: return "Failed";
  }
  return "Unknown";
}

// "Downloading [##########----------]  50% Downloading update..."
std::string StatusLine(const vemo::UpdateStatus& status) {
  constexpr int Width = 20;
  const int percent = static_cast<int>(status.progress * 100.0f + 0.5f);
  const int filled = static_cast<int>(status.progress * Width + 0.5f);
  char bar[64];
  std::snprintf(bar, sizeof bar, "[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(Width - filled), '-').c_str(), percent);
  return std::string(StateName(status.state)) + " " + bar + " " + status.message;
}

struct Options {
  std::filesystem::path cache;
  std::wstring host = L"localhost";
  INTERNET_PORT port = 0;
  std::wstring prefix;
  std::filesystem::path statusLog;
  std::filesystem::path restartWhenExists;
};

std::optional<Options> ParseOptions(int count, wchar_t** arguments) {
  Options options;
  for (int i = 1; i + 1 < count; i += 2) {
    const std::wstring name = arguments[i];
    const std::wstring value = arguments[i + 1];
    if (name == L"--cache") {
      options.cache = value;
    } else if (name == L"--host") {
      options.host = value;
    } else if (name == L"--port") {
      const unsigned long port = std::wcstoul(value.c_str(), nullptr, 10);
      if (port == 0 || port > 65535) return std::nullopt;
      options.port = static_cast<INTERNET_PORT>(port);
    } else if (name == L"--prefix") {
      options.prefix = value;
    } else if (name == L"--status-log") {
      options.statusLog = value;
    } else if (name == L"--restart-when-exists") {
      options.restartWhenExists = value;
    } else {
      return std::nullopt;
    }
  }
  if (count % 2 == 0 || options.cache.empty() || options.port == 0 || options.statusLog.empty()) return std::nullopt;
  return options;
}

class App {
 public:
  explicit App(Options options)
      : options_(std::move(options)),
        updater_([host = options_.host, port = options_.port, prefix = options_.prefix](
                     const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                     const vemo::ChunkCallback& onChunk) {
          vemo::HttpGetFrom(host, port, vemo::TransferDeadlineSeconds, prefix + path, maxBytes, std::move(stop),
                            onChunk);
        }) {}

  int Run() {
    window_ = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window_ == nullptr) return UpdateFailed;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&App::WindowProc));

    updater_.Initialize(window_, options_.cache);
    const bool installed = updater_.GetStatus().installedCopy;
    Log(std::string("Started as ") + (installed ? "the installed copy" : "a copy outside the install location"));
    updater_.Check();
    SetTimer(window_, PollTimer, PollIntervalMs, nullptr);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    KillTimer(window_, PollTimer);
    updater_.Shutdown();
    DestroyWindow(window_);
    return static_cast<int>(message.wParam);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (app != nullptr && message == vemo::StatusChangedMessage) {
      app->OnStatusChanged();
      return 0;
    }
    if (app != nullptr && message == WM_TIMER && wParam == PollTimer) {
      app->OnTimer();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Log(const std::string& line) { AppendLine(options_.statusLog, line); }

  void Finish(const std::string& outcome, int code) {
    if (finished_) return;
    finished_ = true;
    Log("Outcome: " + outcome);
    PostQuitMessage(code);
  }

  void OnStatusChanged() {
    const vemo::UpdateStatus status = updater_.GetStatus();
    const std::string line = StatusLine(status);
    if (line != lastLine_) Log(line);
    lastLine_ = line;
    if (status.state == acted_) return;
    acted_ = status.state;
    switch (status.state) {
      case vemo::UpdateState::UpdateAvailable:
        if (!status.installedCopy) {
          Finish("version " + status.version + " is available, but this is not the installed copy", NotInstalled);
          return;
        }
        updater_.Download();
        break;
      case vemo::UpdateState::UpToDate:
        Finish("up to date (the server offers " + status.version + ")", UpToDate);
        break;
      case vemo::UpdateState::ReadyToRestart:
        restartPending_ = true;
        OnTimer();
        break;
      case vemo::UpdateState::Failed:
        Finish("update failed, Vemo keeps running: " + status.message, UpdateFailed);
        break;
      default:
        break;
    }
  }

  void OnTimer() {
    if (restartPending_) {
      std::error_code ignored;
      if (!options_.restartWhenExists.empty() && !std::filesystem::exists(options_.restartWhenExists, ignored)) return;
      restartPending_ = false;
      preparing_ = updater_.PrepareRestart();
      return;
    }
    if (preparing_ && updater_.PollRestart()) {
      preparing_ = false;
      Finish("the helper verified the update; exiting so that it can install", ExitForUpdate);
    }
  }

  Options options_;
  vemo::Updater updater_;
  HWND window_ = nullptr;
  std::string lastLine_;
  vemo::UpdateState acted_ = vemo::UpdateState::Idle;
  bool restartPending_ = false;
  bool preparing_ = false;
  bool finished_ = false;
};

int Relaunched() {
  wchar_t log[32768];
  const DWORD length = GetEnvironmentVariableW(StatusLogVariable, log, 32768);
  if (length == 0 || length >= 32768) return BadCommandLine;
  wchar_t directory[32768];
  const DWORD directoryLength = GetCurrentDirectoryW(32768, directory);
  AppendLine(std::wstring(log, length), "Relaunched: " + Utf8(GetCommandLineW()) + " in " +
                                            Utf8(std::wstring(directory, directoryLength)));
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return BadCommandLine;
  const std::optional<Options> options = count == 1 ? std::nullopt : ParseOptions(count, arguments);
  LocalFree(arguments);
  if (count == 1) return Relaunched();
  if (!options) return BadCommandLine;
  // The helper inherits this environment and passes it on to the relaunched
  // application, which reports there that it was started again.
  SetEnvironmentVariableW(StatusLogVariable, options->statusLog.c_str());
  App app(*options);
  return app.Run();
}
