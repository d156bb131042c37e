#include "verification/signature.h"

#include <stdexcept>

#include "verification/handles.h"

namespace vemo {

Sha256::Sha256() {
  try {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      algorithm = nullptr;
      throw std::runtime_error("SHA-256 unavailable");
    }
    DWORD objectLength = 0;
    ULONG resultSize = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&objectLength), sizeof(objectLength),
                                          &resultSize, 0))) {
      throw std::runtime_error("SHA-256 unavailable");
    }
    hashObject.assign(objectLength, 0);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, hashObject.data(), objectLength, nullptr, 0, 0))) {
      hash = nullptr;
      throw std::runtime_error("SHA-256 initialization failed");
    }
  } catch (...) {
    Release();
    throw;
  }
}

Sha256::~Sha256() { Release(); }

void Sha256::Release() noexcept {
  // Load-bearing order: the hash lives in hashObject and belongs to the
  // provider, so it goes first and its storage last.
  if (hash != nullptr) BCryptDestroyHash(std::exchange(hash, nullptr));
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(std::exchange(algorithm, nullptr), 0);
  std::vector<UCHAR>().swap(hashObject);
}

void Sha256Update(Sha256& hasher, const void* data, std::uint32_t size) {
  if (!BCRYPT_SUCCESS(BCryptHashData(hasher.hash, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0))) {
    throw std::runtime_error("SHA-256 failed");
  }
}

std::array<std::uint8_t, 32> Sha256Finish(Sha256& hasher) {
  std::array<std::uint8_t, 32> digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hasher.hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

bool VerifyManifestSignature(const UpdateManifest& manifest) {
  try {
    std::vector<std::uint8_t> keyBlob = DecodeHex(ManifestPublicKey);
    std::array<std::uint8_t, 32> digest{};
    {
      Sha256 hasher;
      Sha256Update(hasher, manifest.signedText.data(), static_cast<std::uint32_t>(manifest.signedText.size()));
      digest = Sha256Finish(hasher);
    }
    // Declared provider first so the key is destroyed before it.
    UniqueBCryptAlgorithm ecdsa;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(ecdsa.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
      (void)ecdsa.release();
      return false;
    }
    UniqueBCryptKey key;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), keyBlob.data(),
                                            static_cast<ULONG>(keyBlob.size()), 0))) {
      (void)key.release();
      return false;
    }
    const NTSTATUS status =
        BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                              const_cast<PUCHAR>(manifest.signature.data()),
                              static_cast<ULONG>(manifest.signature.size()), 0);
    return BCRYPT_SUCCESS(status);
  } catch (...) {
    return false;
  }
}

}  // namespace vemo
