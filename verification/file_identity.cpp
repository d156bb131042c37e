#include "verification/file_identity.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "verification/handles.h"

namespace vemo {
namespace {

bool IsAllZero(const std::array<std::uint8_t, 16>& id) noexcept {
  return std::all_of(id.begin(), id.end(), [](std::uint8_t byte) { return byte == 0; });
}

// How a file system says it has no FileIdInfo for this file: it does not know
// the class (STATUS_INVALID_INFO_CLASS), does not implement it
// (STATUS_INVALID_DEVICE_REQUEST, STATUS_NOT_IMPLEMENTED) or refuses it
// (STATUS_NOT_SUPPORTED). Any other failure is a failure, not a reason to ask
// the older way.
bool IsUnsupportedClass(DWORD error) noexcept {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) noexcept {
  // FILE_READ_ATTRIBUTES is all both queries below need, so a file we may
  // not read still has an identity. An open that asks for no data and no
  // delete access takes no part in share-mode checks: it succeeds however
  // others hold the file (the helper's parent runs the executable compared
  // here), and holding it refuses nobody, whatever share flags it names.
  // Backup semantics lets a directory open too.
  const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;

  FileIdentity identity;
  FILE_ID_INFO full{};
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &full, sizeof full)) {
    identity.volumeSerial = full.VolumeSerialNumber;
    static_assert(sizeof full.FileId.Identifier == sizeof identity.fileId);
    std::memcpy(identity.fileId.data(), full.FileId.Identifier, sizeof identity.fileId);
    // A file system without 128-bit IDs answers with zeros, which mean
    // nothing; its 64-bit index may still tell files apart.
    if (!IsAllZero(identity.fileId)) return identity;
  } else if (!IsUnsupportedClass(GetLastError())) {
    return std::nullopt;
  }

  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  identity = FileIdentity{};
  identity.volumeSerial = info.dwVolumeSerialNumber;
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // Little-endian, as FILE_ID_128 holds NTFS's 64-bit index.
  for (std::size_t i = 0; i < 8; ++i) identity.fileId[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return identity;
}

}  // namespace

bool IsSameIdentity(const FileIdentity& first, const FileIdentity& second) noexcept {
  if (IsAllZero(first.fileId) || IsAllZero(second.fileId)) return false;
  return first.volumeSerial == second.volumeSerial && first.fileId == second.fileId;
}

bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
  const std::optional<FileIdentity> a = IdentityOf(first);
  if (!a) return false;
  const std::optional<FileIdentity> b = IdentityOf(second);
  if (!b) return false;
  return IsSameIdentity(*a, *b);
}

}  // namespace vemo
