// The release engineer's side, for tests: sign manifest text with a private
// key. No library or shipped executable carries a private key; these live
// only in the test tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::test {

// ECCPRIVATEBLOB hex ("ECS2", 32, X, Y, d) of the key matching the build's
// ManifestPublicKey, and of the project's development key.
std::string_view ConfiguredSigningKey();
std::string_view DevSigningKey();

// A fresh P-256 key pair as ECCPRIVATEBLOB hex.
std::string GenerateSigningKey();

// r||s (64 bytes) over SHA-256(data).
std::vector<std::uint8_t> Sign(std::string_view data, std::string_view privateBlobHex);

struct ManifestFields {
  std::string version = "2.0.3";
  std::string sha256Hex = std::string(64, 'a');
  std::uint64_t size = 65536;
  std::uint64_t expiry = 0;  // 0: now + one day
  // Empty: the URL the rule demands for `version`.
  std::string url;
};

// Lines 1 to 6, each with its LF.
std::string SignedText(const ManifestFields& fields);

// The whole manifest, signed with `privateBlobHex` (default: the configured key).
std::string SignedManifest(const ManifestFields& fields, std::string_view privateBlobHex = {});

std::uint64_t NowSeconds();

}  // namespace vemo::test
