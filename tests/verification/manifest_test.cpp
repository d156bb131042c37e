#include <gtest/gtest.h>

#include "support/signing.h"
#include "verification/manifest.h"

namespace vemo {
namespace {

TEST(ParseUpdateManifest, AcceptsSignedManifestAndRebuildsIt) {
  const std::uint64_t now = 1'800'000'000;
  test::ManifestFields fields;
  fields.expiry = now + 100;
  const std::string text = test::SignedManifest(fields);
  const auto manifest = ParseUpdateManifest(text, now);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->signedText + EncodeHex(manifest->signature) + "\n", text);
}

}  // namespace
}  // namespace vemo
