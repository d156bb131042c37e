#include "verification/file_identity.h"

#include <windows.h>

#include <optional>

#include "verification/handles.h"

namespace vemo {
namespace {

struct FileIdentity {
  DWORD volumeSerial;
  DWORD indexHigh;
  DWORD indexLow;
};

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) noexcept {
  // FILE_READ_ATTRIBUTES is all GetFileInformationByHandle needs, so a file
  // we may not read still has an identity. Sharing everything lets the look
  // succeed whoever else holds the file (the helper's parent runs the
  // executable compared here) and keeps it from getting in their way;
  // backup semantics lets a directory open too.
  const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
  const std::optional<FileIdentity> a = IdentityOf(first);
  if (!a) return false;
  const std::optional<FileIdentity> b = IdentityOf(second);
  if (!b) return false;
  return a->volumeSerial == b->volumeSerial && a->indexHigh == b->indexHigh && a->indexLow == b->indexLow;
}

}  // namespace vemo
