// A staged update as the client leaves it, the parent application and the
// child processes of a helper run, for the helper's tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub_protocol.h"
#include "support/signing.h"
#include "support/test_files.h"
#include "verification/handles.h"

namespace vemo::test {

std::filesystem::path HelperProgram();
std::filesystem::path StubInstallerProgram();
std::filesystem::path StubAppProgram();

// The stub installer with bytes appended, so that it is larger than the
// smallest installer a manifest may describe; it still runs.
std::string PaddedStubInstallerBytes();

// <root>\Vemo                      install location (no trailing separator)
// <root>\Vemo\bin\64bit\Vemo.exe   the stub application
// <root>\cache\Vemo-update-1.exe   the staged installer
// <root>\cache\Vemo-update-1.exe.manifest
struct StagedUpdate {
  StagedUpdate();

  // The sidecar for `bytes`, signed with the configured key.
  ManifestFields FieldsFor(const std::string& bytes) const;
  void WriteInstaller(const std::string& bytes);
  void WriteSidecar(const std::string& text);

  // What the registry's InstallLocation value will hold.
  std::wstring InstallLocation() const { return installDir.wstring(); }
  // The installed executable as the helper names it.
  std::wstring InstalledExecutableText() const { return installDir.wstring() + L"\\bin/64bit/Vemo.exe"; }

  TempDir root{L"helper"};
  std::filesystem::path installDir;
  std::filesystem::path installedExe;
  std::filesystem::path cacheDir;
  std::filesystem::path installer;
  std::filesystem::path sidecar;
  std::string installerBytes;
};

// The command line the helper must give the installer.
std::wstring ExpectedInstallerCommandLine(const std::wstring& installer, const std::wstring& installLocation);

// A manual-reset event created not signalled, named as the client names it.
class ReadyEvent {
 public:
  ReadyEvent();
  const std::wstring& name() const { return name_; }
  HANDLE get() const { return handle_.get(); }
  bool IsSignalled() const { return WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0; }

 private:
  std::wstring name_;
  UniqueHandle handle_;
};

// A process started by the test; ended (killed if need be) when it goes.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::wstring& commandLine,
               const std::filesystem::path& currentDirectory = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  DWORD id() const { return id_; }
  HANDLE get() const { return process_.get(); }
  bool IsRunning() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // Waits for the end (bounded generously, then killed) and returns the code.
  DWORD Wait();

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
};

// The stub application as the parent: it exits once `exitEvent` is set.
std::unique_ptr<ChildProcess> StartParent(const std::filesystem::path& program, const std::wstring& exitEvent);

// Waits until every process that `parent` started has ended. Run after the
// helper has returned, when it can start no more.
void WaitForChildrenOf(HANDLE parent);

// The record of a stub that was started and not waited for: it appears once
// the stub has run that far (bounded generously; absent if it never does).
std::optional<stub::Record> WaitForRecord(const std::filesystem::path& program);

std::int32_t RunHelperInProcess(const std::vector<std::wstring>& arguments, const std::function<void()>& notifier);

}  // namespace vemo::test
