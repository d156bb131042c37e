/*
 * Tests VerifyManifestSignature against manifests signed with test keys and then changed in one
 * way, and checks the configured public key and the SHA-256 helpers. Parse turns signed text into
 * a record using the current time and throws if it does not parse, so a broken fixture fails
 * loudly instead of becoming an empty record. The cases show that the signature covers exactly
 * signedText: not the whole text, not a shorter prefix and not one byte more.
 */
#include "verification/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/signing.h"
#include "support/test_files.h"
#include "verification/manifest.h"

namespace vemo {
namespace {

UpdateManifest Parse(const std::string& text) {
  std::optional<UpdateManifest> manifest = ParseUpdateManifest(text, test::NowSeconds());
  if (!manifest) throw std::runtime_error("test manifest does not parse");
  return std::move(*manifest);
}

// A private ECCPRIVATEBLOB ("ECS2", 32, X, Y, d) carries the public point
// right after its 8-byte header; the public blob is "ECS1", 32, X, Y.
std::string PublicBlobOf(std::string_view privateBlobHex) {
  // The 16 hex digits of the 8-byte private header are replaced by the public header. The next 128
  // digits, the 64 bytes of X and Y, are kept, and d is dropped.
  return "4543533120000000" + std::string(privateBlobHex.substr(16, 128));
}

struct SignatureCase {
  std::string name;
  std::function<UpdateManifest()> manifest;
  bool verifies;
};

// Test names carry the case name, never the bytes of the case.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

std::vector<SignatureCase> SignatureCases() {
  return {
      {"ConfiguredKey", [] { return Parse(test::SignedManifest({})); }, true},
      {"ConfiguredKeyOtherFields",
       [] {
         test::ManifestFields fields;
         fields.version = "65535.0.1";
         fields.sha256Hex = std::string(64, '0');
         fields.size = 268435456;
         fields.expiry = test::NowSeconds() + 1900000;
         return Parse(test::SignedManifest(fields));
       },
       true},
      {"SignedOverWholeText",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         // Signs the text with the signature line included, which is longer than signedText.
         const std::string whole = manifest.signedText + EncodeHex(manifest.signature) + "\n";
         manifest.signature = test::Sign(whole, test::ConfiguredSigningKey());
         return manifest;
       },
       false},
      {"SignedOverLinesOneToFiveOnly",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         const std::string firstFive =
             manifest.signedText.substr(0, manifest.signedText.rfind('\n', manifest.signedText.size() - 2) + 1);
         manifest.signature = test::Sign(firstFive, test::ConfiguredSigningKey());
         return manifest;
       },
       false},
      {"SignedWithoutLastLf",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         const std::string text = manifest.signedText.substr(0, manifest.signedText.size() - 1);
         manifest.signature = test::Sign(text, test::ConfiguredSigningKey());
         return manifest;
       },
       false},
      // Well-formed digits that sign nothing pass the parser and stop here.
      {"ParsedButUnsigned", [] { return Parse(test::SignedText({}) + std::string(128, 'a') + "\n"); }, false},
      {"OtherKey", [] { return Parse(test::SignedManifest({}, test::GenerateSigningKey())); }, false},
      {"RAndSSwapped",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         // Rotating by 32 swaps the two 32-byte halves of the 64-byte signature.
         std::rotate(manifest.signature.begin(), manifest.signature.begin() + 32, manifest.signature.end());
         return manifest;
       },
       false},
      {"AllZeroSignature",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         manifest.signature.assign(64, 0);
         return manifest;
       },
       false},
      {"LastSignatureBitFlipped",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         manifest.signature.back() ^= 0x01;
         return manifest;
       },
       false},
      // The parser never yields these; a hand-made record must still answer
      // false rather than throw.
      {"ShortSignatureInHandMadeRecord",
       [] {
         UpdateManifest manifest = Parse(test::SignedManifest({}));
         // Drops one byte, leaving 63.
         manifest.signature.pop_back();
         return manifest;
       },
       false},
      {"EmptyRecord", [] { return UpdateManifest{}; }, false},
  };
}

class VerifyManifestSignatureTable : public testing::TestWithParam<SignatureCase> {};

TEST_P(VerifyManifestSignatureTable, AnswersExactly) {
  const UpdateManifest manifest = GetParam().manifest();
  EXPECT_EQ(VerifyManifestSignature(manifest), GetParam().verifies);
}

INSTANTIATE_TEST_SUITE_P(Manifests, VerifyManifestSignatureTable, testing::ValuesIn(SignatureCases()),
                         [](const auto& info) { return info.param.name; });

TEST(VerifyManifestSignature, EveryByteOfSignedTextIsCovered) {
  const UpdateManifest original = Parse(test::SignedManifest({}));
  // ASSERT makes sure the fixture verifies, so each later false comes from its one flipped bit.
  ASSERT_TRUE(VerifyManifestSignature(original));
  for (std::size_t i = 0; i < original.signedText.size(); ++i) {
    // Each round starts from a new copy, so exactly one bit of one byte differs from the signed
    // text.
    UpdateManifest changed = original;
    changed.signedText[i] = static_cast<char>(changed.signedText[i] ^ 0x01);
    EXPECT_FALSE(VerifyManifestSignature(changed)) << "byte " << i << " changed";
  }
}

TEST(VerifyManifestSignature, AppendedByteIsCovered) {
  UpdateManifest manifest = Parse(test::SignedManifest({}));
  manifest.signedText += "\n";
  EXPECT_FALSE(VerifyManifestSignature(manifest));
}

TEST(ManifestPublicKey, IsThePublicHalfOfTheConfiguredSigningKey) {
  // 208 digits are 104 bytes: an 8-byte header and three 32-byte values.
  ASSERT_EQ(test::ConfiguredSigningKey().size(), 208u);
  EXPECT_EQ(test::ConfiguredSigningKey().substr(0, 16), "4543533220000000");
  EXPECT_EQ(ManifestPublicKey, PublicBlobOf(test::ConfiguredSigningKey()));
  // 72 bytes are the 8-byte header plus X and Y.
  EXPECT_EQ(DecodeHex(ManifestPublicKey).size(), 72u);
}

TEST(ManifestPublicKey, DevelopmentKeyVerifiesExactlyWhenItIsTheConfiguredKey) {
  // The expected result follows the build's configured key, so the test passes with either key.
  // The property and the printed line record which key was in use.
  const bool configuredIsDev = ManifestPublicKey == PublicBlobOf(test::DevSigningKey());
  const UpdateManifest manifest = Parse(test::SignedManifest({}, test::DevSigningKey()));
  EXPECT_EQ(VerifyManifestSignature(manifest), configuredIsDev);
  RecordProperty("ConfiguredKeyIsDevelopmentKey", configuredIsDev ? "yes" : "no");
  std::printf("configured key is %sthe development key\n", configuredIsDev ? "" : "not ");
}

TEST(Sha256, GivesTheKnownDigests) {
  // Known digests of the empty string and of "abc" pin down test::Sha256Hex, which the installer
  // tests use as their reference.
  EXPECT_EQ(test::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PiecesHashLikeTheWhole) {
  const std::string data = test::PatternBytes(200000, 7);
  Sha256 hasher;
  // Pieces of 1, 65536 and 134463 bytes start and end away from 64-byte block boundaries, so
  // partial blocks must carry over correctly between calls.
  Sha256Update(hasher, data.data(), 1);
  Sha256Update(hasher, data.data() + 1, 65536);
  Sha256Update(hasher, data.data() + 65537, static_cast<std::uint32_t>(data.size() - 65537));
  const auto digest = Sha256Finish(hasher);
  EXPECT_EQ(EncodeHex(std::vector<std::uint8_t>(digest.begin(), digest.end())), test::Sha256Hex(data));
}

}  // namespace
}  // namespace vemo
