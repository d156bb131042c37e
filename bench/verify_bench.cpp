// VerifyInstallerFile on a 256 MiB installer against a bare BCrypt SHA-256
// loop over the same file, in the same process, interleaved.
//   bench_verify [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "verification/installer_check.h"

using namespace vemo;
using namespace vemo::bench;

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
  const auto path = BenchDir(L"verify") / L"installer.bin";
  const std::string digest = EnsurePatternFile(path, LargeInstallerBytes);

  UpdateManifest manifest;
  manifest.size = LargeInstallerBytes;
  manifest.sha256Hex = digest;

  // A refusal would skip the very work being timed.
  if (!VerifyInstallerFile(path.wstring(), manifest)) Fail("VerifyInstallerFile refused the benchmark file");

  std::printf("verification: %d rounds over %llu bytes\n", rounds, static_cast<unsigned long long>(manifest.size));
  const PairResult result = MeasurePair(
      rounds,
      [&] {
        const auto start = Clock::now();
        if (!VerifyInstallerFile(path.wstring(), manifest)) Fail("VerifyInstallerFile refused the benchmark file");
        return SecondsSince(start);
      },
      [&] {
        const auto start = Clock::now();
        if (BareSha256File(path) != digest) Fail("bare hash differs");
        return SecondsSince(start);
      });
  return ReportRatio("verification", result.measured, result.baseline, 1.05, "s") ? 0 : 1;
}
