#include "support/signing.h"

#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <stdexcept>

#include "test_config.h"
#include "verification/handles.h"
#include "verification/manifest.h"
#include "verification/signature.h"

namespace vemo::test {
namespace {

void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(what);
}

UniqueBCryptAlgorithm OpenEcdsa() {
  UniqueBCryptAlgorithm algorithm;
  Check(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0), "ECDSA provider");
  return algorithm;
}

}  // namespace

std::string_view ConfiguredSigningKey() { return VEMO_TEST_SIGNING_KEY; }
std::string_view DevSigningKey() { return VEMO_DEV_SIGNING_KEY; }

std::string GenerateSigningKey() {
  UniqueBCryptAlgorithm algorithm = OpenEcdsa();
  UniqueBCryptKey key;
  Check(BCryptGenerateKeyPair(algorithm.get(), key.put(), 256, 0), "generate key");
  Check(BCryptFinalizeKeyPair(key.get(), 0), "finalize key");
  ULONG size = 0;
  Check(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &size, 0), "export size");
  std::vector<std::uint8_t> blob(size);
  Check(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), size, &size, 0), "export key");
  blob.resize(size);
  return EncodeHex(blob);
}

std::vector<std::uint8_t> Sign(std::string_view data, std::string_view privateBlobHex) {
  std::vector<std::uint8_t> blob = DecodeHex(privateBlobHex);
  if (blob.size() != 104) throw std::runtime_error("private key blob must be 104 bytes");
  Sha256 hasher;
  Sha256Update(hasher, data.data(), static_cast<std::uint32_t>(data.size()));
  auto digest = Sha256Finish(hasher);

  UniqueBCryptAlgorithm algorithm = OpenEcdsa();
  UniqueBCryptKey key;
  Check(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.put(), blob.data(),
                            static_cast<ULONG>(blob.size()), 0),
        "import private key");
  std::vector<std::uint8_t> signature(64);
  ULONG written = 0;
  Check(BCryptSignHash(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), signature.data(),
                       static_cast<ULONG>(signature.size()), &written, 0),
        "sign");
  signature.resize(written);
  return signature;
}

std::uint64_t NowSeconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string SignedText(const ManifestFields& f) {
  const std::string url =
      f.url.empty() ? std::string(InstallerUrlPrefix) + f.version + std::string(InstallerUrlSuffix) : f.url;
  const std::uint64_t expiry = f.expiry == 0 ? NowSeconds() + 86400 : f.expiry;
  return std::string(ManifestMagic) + "\n" + f.version + "\n" + url + "\n" + f.sha256Hex + "\n" +
         std::to_string(f.size) + "\n" + std::to_string(expiry) + "\n";
}

std::string SignedManifest(const ManifestFields& fields, std::string_view privateBlobHex) {
  const std::string text = SignedText(fields);
  const auto signature = Sign(text, privateBlobHex.empty() ? ConfiguredSigningKey() : privateBlobHex);
  return text + EncodeHex(signature) + "\n";
}

}  // namespace vemo::test
