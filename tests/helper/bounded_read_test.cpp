#include "helper/bounded_read.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "support/counting_pipe.h"
#include "support/test_files.h"
#include "verification/manifest.h"

namespace vemo {
namespace {

struct BoundedReadCase {
  const char* name;
  std::size_t fileBytes;
  std::size_t expectedBytes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BoundedReadCase& c, std::ostream* os) { *os << c.name; }

class BoundedRead : public testing::TestWithParam<BoundedReadCase> {};

// The helper reads the sidecar with one byte past the largest manifest as
// its bound, so the rows use that bound.
TEST_P(BoundedRead, GivesTheFilesFirstBytesUpToTheBound) {
  const test::TempDir dir(L"bounded-read");
  const std::string bytes = test::PatternBytes(GetParam().fileBytes);
  test::WriteBytes(dir / L"file", bytes);
  const std::string read = ReadAtMost(dir / L"file", MaxManifestBytes + 1);
  EXPECT_EQ(read.size(), GetParam().expectedBytes);
  EXPECT_TRUE(read == bytes.substr(0, GetParam().expectedBytes));
}

const BoundedReadCase kBoundedReadCases[] = {
    {"Empty", 0, 0},
    {"LargestManifest", MaxManifestBytes, MaxManifestBytes},
    {"OneByteOverTheLargestManifest", MaxManifestBytes + 1, MaxManifestBytes + 1},
    {"TwoBytesOver", MaxManifestBytes + 2, MaxManifestBytes + 1},
    {"OneMebibyte", 1 << 20, MaxManifestBytes + 1},
};

INSTANTIATE_TEST_SUITE_P(Table, BoundedRead, testing::ValuesIn(kBoundedReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows above see only what comes back, which a read of the whole file
// cut to the bound would give too. Here the source counts what is taken: the
// bound, and at most one fill of the stream's own buffer (BUFSIZ) beyond it.
TEST(BoundedReadOfLargeSource, TakesNoMoreThanTheBound) {
  const std::string bytes = test::PatternBytes(1 << 20);
  test::CountingPipe pipe(bytes);
  const std::string read = ReadAtMost(pipe.path(), MaxManifestBytes + 1);
  EXPECT_TRUE(read == bytes.substr(0, MaxManifestBytes + 1)) << read.size() << " bytes read";
  const std::uint64_t taken = pipe.Finish();
  EXPECT_GE(taken, MaxManifestBytes);
  EXPECT_LE(taken, MaxManifestBytes + 1 + BUFSIZ);
}

TEST(BoundedReadOfMissingFile, IsEmpty) {
  const test::TempDir dir(L"bounded-read");
  EXPECT_EQ(ReadAtMost(dir / L"absent", MaxManifestBytes + 1), "");
}

}  // namespace
}  // namespace vemo
