// SHA-256 through Windows CNG, and the check that a manifest was signed by
// the release key.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "verification/manifest.h"

#ifndef VEMO_MANIFEST_PUBLIC_KEY
#error "VEMO_MANIFEST_PUBLIC_KEY must be defined by the build"
#endif

namespace vemo {

// The only key manifests are checked against: a BCRYPT_ECCPUBLIC_BLOB for
// ECDSA P-256 ("ECS1", key length 32, X, Y) in lower-case hex. Release
// builds pass their own through the VEMO_MANIFEST_PUBLIC_KEY cache variable.
inline constexpr std::string_view ManifestPublicKey = VEMO_MANIFEST_PUBLIC_KEY;

// Owns the CNG objects of one SHA-256 computation. Users feed it with
// Sha256Update and read it with Sha256Finish. Throws std::runtime_error
// "SHA-256 unavailable" or "SHA-256 initialization failed".
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // CNG keeps the hash object's state here, so it must outlive `hash`.
  std::vector<UCHAR> hashObject;

 private:
  void Release() noexcept;
};

// Both throw std::runtime_error "SHA-256 failed".
void Sha256Update(Sha256& hasher, const void* data, std::uint32_t size);
std::array<std::uint8_t, 32> Sha256Finish(Sha256& hasher);

// True only when `signature` is a valid ECDSA P-256 signature of
// SHA-256(`signedText`) under ManifestPublicKey. Never throws.
bool VerifyManifestSignature(const UpdateManifest& manifest);

}  // namespace vemo
