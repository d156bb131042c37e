// The helper from its start to its ready signal on a 256 MiB installer,
// against a process start plus a bare hash of the same file.
//   bench_helper [rounds]
//
// The helper only signals for a parent that runs the installed executable, so
// the benchmark lays out an installation under the build tree, points the
// per-user uninstall key at it (restoring the previous value at the end) and
// starts a stand-in application there. Each helper is ended as soon as it has
// signalled: what follows the signal (waiting for the parent, the installer
// run) is not part of the measurement.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "bench_support.h"
#include "support/signing.h"
#include "verification/handles.h"
#include "verification/install_location.h"

#ifndef VEMO_BENCH_HELPER_EXE
#error "VEMO_BENCH_HELPER_EXE must be defined by the build"
#endif
#ifndef VEMO_BENCH_STUB_EXE
#error "VEMO_BENCH_STUB_EXE must be defined by the build"
#endif

using namespace vemo;
using namespace vemo::bench;

namespace {

std::optional<std::wstring> ReadInstallLocationValue() {
  DWORD bytes = 0;
  const std::wstring key(UninstallKeyPath);
  const std::wstring name(InstallLocationValueName);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

void WriteInstallLocationValue(const std::optional<std::wstring>& value) {
  const std::wstring key(UninstallKeyPath);
  const std::wstring name(InstallLocationValueName);
  if (!value) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
    return;
  }
  if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, value->c_str(),
                      static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
    Fail("cannot write the install location");
  }
}

// CopyFileW rather than std::filesystem::copy_file: this runtime's
// overwrite_existing refuses a target that exists.
void CopyOrFail(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    Fail("cannot copy " + Narrow(from.wstring()) + " (error " + std::to_string(GetLastError()) + ")");
  }
}

struct Child {
  UniqueHandle process;
  UniqueHandle thread;
};

Child Start(const std::filesystem::path& exe, const std::wstring& commandLine, const std::filesystem::path& dir) {
  const PROCESS_INFORMATION info = StartProcess(exe, commandLine, dir);
  return {UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

std::wstring EventName(unsigned round) {
  return L"Local\\Vemo.Update.Ready." + std::to_wstring(GetCurrentProcessId()) + L"." +
         std::to_wstring(GetTickCount64()) + L"." + std::to_wstring(round);
}

// Seconds from the child's start to the event; fails when the child ends
// first, with its exit code.
double TimeToSignal(const std::filesystem::path& exe, const std::wstring& arguments, const std::filesystem::path& dir,
                    const std::wstring& eventName, bool endAfterSignal) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  if (!event) Fail("CreateEventW failed");
  const auto start = Clock::now();
  Child child = Start(exe, Quote(exe) + L" " + arguments, dir);
  const HANDLE waits[] = {event.get(), child.process.get()};
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, 300000);
  const double seconds = SecondsSince(start);
  if (which != WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    if (which != WAIT_OBJECT_0 + 1) TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    Fail("no ready signal from " + Narrow(exe.filename().wstring()) + " (exit code " + std::to_string(code) + ")");
  }
  if (endAfterSignal) TerminateProcess(child.process.get(), 0);
  WaitForSingleObject(child.process.get(), INFINITE);
  return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
  const std::filesystem::path helperExe = std::filesystem::path(VEMO_BENCH_HELPER_EXE).make_preferred();
  const std::filesystem::path stubExe = std::filesystem::path(VEMO_BENCH_STUB_EXE).make_preferred();

  const std::filesystem::path root = BenchDir(L"helper");
  const std::filesystem::path install = root / L"install";
  const std::filesystem::path cache = root / L"cache";
  std::filesystem::create_directories(cache);
  const std::filesystem::path installedExe = InstalledExecutablePath(install.wstring()).make_preferred();
  std::filesystem::create_directories(installedExe.parent_path());
  CopyOrFail(stubExe, installedExe);
  const std::filesystem::path helperCopy = cache / L"VemoUpdater-1.exe";
  CopyOrFail(helperExe, helperCopy);

  const std::filesystem::path installer = cache / L"Vemo-update-1.exe";
  test::ManifestFields fields;
  fields.sha256Hex = EnsurePatternFile(installer, LargeInstallerBytes);
  fields.size = LargeInstallerBytes;
  {
    const std::string manifest = test::SignedManifest(fields);
    UniqueFile sidecar(CreateFileW((installer.wstring() + L".manifest").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!sidecar || !WriteFile(sidecar.get(), manifest.data(), static_cast<DWORD>(manifest.size()), &written, nullptr) ||
        written != manifest.size()) {
      Fail("cannot write the sidecar manifest");
    }
  }

  const std::optional<std::wstring> previousLocation = ReadInstallLocationValue();
  WriteInstallLocationValue(install.wstring());
  const ScopeExit restoreLocation([&] { WriteInstallLocationValue(previousLocation); });

  Child application = Start(installedExe, Quote(installedExe) + L" idle " + std::to_wstring(GetCurrentProcessId()),
                            installedExe.parent_path());
  const ScopeExit endApplication([&] {
    TerminateProcess(application.process.get(), 0);
    WaitForSingleObject(application.process.get(), INFINITE);
  });
  const std::wstring parentId = std::to_wstring(GetProcessId(application.process.get()));

  std::printf("helper: %d rounds over %llu bytes\n", rounds, static_cast<unsigned long long>(fields.size));
  unsigned round = 0;
  const PairResult result = MeasurePair(
      rounds,
      [&] {
        const std::wstring event = EventName(++round);
        return TimeToSignal(helperCopy, parentId + L" \"" + event + L"\" " + Quote(installer), cache, event, true);
      },
      [&] {
        const std::wstring event = EventName(++round);
        return TimeToSignal(stubExe, L"hash " + Quote(installer) + L" \"" + event + L"\"", cache, event, false);
      });
  return ReportRatio("helper", result.measured, result.baseline, 1.10, "s") ? 0 : 1;
}
