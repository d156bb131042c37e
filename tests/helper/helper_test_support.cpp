#include "helper_test_support.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "helper/update_helper.h"
#include "helper_test_paths.h"
#include "stub_protocol.h"

namespace vemo::test {
namespace {

// Only a hung child takes this long; it is then killed and the test fails on
// what it did not record.
constexpr DWORD ChildEndLimitMs = 120000;

void WaitOrKill(HANDLE process) {
  if (WaitForSingleObject(process, ChildEndLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, INFINITE);
  }
}

std::uint64_t CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    throw std::runtime_error("cannot read a process's creation time");
  }
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::filesystem::path HelperProgram() { return VEMO_TEST_HELPER_PROGRAM; }
std::filesystem::path StubInstallerProgram() { return VEMO_TEST_STUB_INSTALLER; }
std::filesystem::path StubAppProgram() { return VEMO_TEST_STUB_APP; }

std::string PaddedStubInstallerBytes() { return ReadBytes(StubInstallerProgram()) + PatternBytes(65536, 7); }

StagedUpdate::StagedUpdate() {
  installDir = root / L"Vemo";
  installedExe = installDir / L"bin" / L"64bit" / L"Vemo.exe";
  cacheDir = root / L"cache";
  installer = cacheDir / L"Vemo-update-1.exe";
  sidecar = std::filesystem::path(installer.wstring() + L".manifest");
  std::filesystem::create_directories(installedExe.parent_path());
  std::filesystem::create_directories(cacheDir);
  std::filesystem::copy_file(StubAppProgram(), installedExe);
  WriteInstaller(PaddedStubInstallerBytes());
  WriteSidecar(SignedManifest(FieldsFor(installerBytes)));
}

ManifestFields StagedUpdate::FieldsFor(const std::string& bytes) const {
  ManifestFields fields;
  fields.version = "2.0.3";
  fields.size = bytes.size();
  fields.sha256Hex = Sha256Hex(bytes);
  return fields;
}

void StagedUpdate::WriteInstaller(const std::string& bytes) {
  installerBytes = bytes;
  WriteBytes(installer, bytes);
}

void StagedUpdate::WriteSidecar(const std::string& text) { WriteBytes(sidecar, text); }

std::wstring ExpectedInstallerCommandLine(const std::wstring& installer, const std::wstring& installLocation) {
  return L"\"" + installer + L"\" /SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /DIR=\"" +
         installLocation + L"\" /LOG=\"" + installer + L".log\"";
}

ReadyEvent::ReadyEvent() {
  static std::atomic<unsigned> counter{0};
  name_ = L"Local\\Vemo.Update.Ready." + std::to_wstring(GetCurrentProcessId()) + L"." +
          std::to_wstring(GetTickCount64()) + std::to_wstring(counter++);
  handle_.reset(CreateEventW(nullptr, TRUE, FALSE, name_.c_str()));
  if (!handle_) throw std::runtime_error("cannot create the ready event");
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::wstring& commandLine,
                           const std::filesystem::path& currentDirectory) {
  std::wstring line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  const std::wstring directory = currentDirectory.wstring();
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
    throw std::runtime_error("cannot start a test process");
  }
  UniqueHandle thread(started.hThread);
  process_.reset(started.hProcess);
  id_ = started.dwProcessId;
}

ChildProcess::~ChildProcess() {
  if (process_) WaitOrKill(process_.get());
}

DWORD ChildProcess::Wait() {
  WaitOrKill(process_.get());
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

std::unique_ptr<ChildProcess> StartParent(const std::filesystem::path& program, const std::wstring& exitEvent) {
  return std::make_unique<ChildProcess>(
      program, L"\"" + program.wstring() + L"\" " + std::wstring(stub::ExitOnSwitch) + L" " + exitEvent);
}

void WaitForChildrenOf(HANDLE parent) {
  const DWORD parentId = GetProcessId(parent);
  const std::uint64_t parentCreated = CreationTime(parent);
  const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) throw std::runtime_error("cannot list processes");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != parentId || entry.th32ProcessID == parentId) continue;
    // Already gone when it cannot be opened.
    const UniqueHandle child(
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // Process ids are reused: a process started before `parent` names an
    // earlier holder of its id (under Wine, the first program of the session,
    // parent of Wine's services), and is no child of this test's to wait on,
    // let alone to kill.
    if (child && CreationTime(child.get()) >= parentCreated) WaitOrKill(child.get());
  }
}

std::optional<stub::Record> WaitForRecord(const std::filesystem::path& program) {
  for (const ULONGLONG begin = GetTickCount64(); GetTickCount64() - begin < ChildEndLimitMs; Sleep(10)) {
    if (auto record = stub::ReadRecord(program)) return record;
  }
  return stub::ReadRecord(program);
}

std::int32_t RunHelperInProcess(const std::vector<std::wstring>& arguments, const std::function<void()>& notifier) {
  std::vector<std::wstring> copies = arguments;
  std::vector<wchar_t*> argv;
  for (std::wstring& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const FailureNotifier wrapped = notifier;
  return RunUpdateHelper(static_cast<int>(copies.size()), argv.data(), wrapped);
}

}  // namespace vemo::test
