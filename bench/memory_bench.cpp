// The client's peak working set over a 4 MiB and over a 256 MiB download,
// each in a fresh process: the download is streamed, so the two must be
// equal within 1 MiB.
//   bench_memory [rounds]                         runs the comparison
//   bench_memory child <port> <prefix> <cache> <result file>
//                                                 one Check and Download, then
//                                                 writes its peak working set
// Needs the test server running (scripts/bench.sh starts it).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "bench_updater.h"
#include "server/server_info.h"
#include "support/signing.h"
#include "verification/handles.h"

using namespace vemo;
using namespace vemo::bench;

namespace {

constexpr std::uint64_t SmallInstallerBytes = 4u << 20;
constexpr double MiB = 1048576.0;

int RunChild(std::uint16_t port, const std::wstring& prefix, const std::filesystem::path& cache,
             const std::filesystem::path& resultFile) {
  CheckAndDownload(LoopbackTransport(port, prefix), cache);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) Fail("GetProcessMemoryInfo failed");
  std::ofstream(resultFile, std::ios::trunc) << counters.PeakWorkingSetSize << '\n';
  return 0;
}

struct Scenario {
  test::ServedFolder folder;
  std::uint64_t size = 0;
};

void Serve(Scenario& scenario, std::uint64_t size) {
  scenario.size = size;
  test::ManifestFields fields;
  fields.sha256Hex = EnsurePatternFile(scenario.folder.Directory() / L"Vemo-2.0.3-win64-setup.exe", size);
  fields.size = size;
  scenario.folder.Put(ManifestRequestPath, test::SignedManifest(fields));
}

// Peak working set, in bytes, of one fresh client process.
double PeakOfFreshClient(std::uint16_t port, const Scenario& scenario, unsigned round) {
  const std::filesystem::path dir = BenchDir(L"memory");
  const std::filesystem::path cache = dir / (L"cache-" + std::to_wstring(round));
  const std::filesystem::path resultFile = dir / (L"peak-" + std::to_wstring(round) + L".txt");
  std::filesystem::remove_all(cache);
  std::filesystem::remove(resultFile);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const PROCESS_INFORMATION info =
      StartProcess(self, Quote(self) + L" child " + std::to_wstring(port) + L" " + scenario.folder.Prefix() + L" " +
                             Quote(cache) + L" " + Quote(resultFile));
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  std::filesystem::remove_all(cache);
  double peak = 0;
  if (code != 0 || !(std::ifstream(resultFile) >> peak)) Fail("client process failed, exit code " + std::to_string(code));
  return peak;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 6 && std::wstring_view(argv[1]) == L"child") {
    return RunChild(static_cast<std::uint16_t>(_wtoi(argv[2])), argv[3], argv[4], argv[5]);
  }
  const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 3;
  const test::ServerPorts ports = test::ReadServerPorts();
  Scenario small;
  Scenario large;
  Serve(small, SmallInstallerBytes);
  Serve(large, LargeInstallerBytes);

  std::vector<double> smallPeaks;
  std::vector<double> largePeaks;
  unsigned round = 0;
  std::printf("memory: %d rounds, %llu and %llu bytes\n", rounds, static_cast<unsigned long long>(small.size),
              static_cast<unsigned long long>(large.size));
  for (int i = 0; i < rounds; ++i) {
    smallPeaks.push_back(PeakOfFreshClient(ports.trusted, small, ++round));
    largePeaks.push_back(PeakOfFreshClient(ports.trusted, large, ++round));
    std::printf("  round %d: %.2f MiB vs %.2f MiB\n", i + 1, largePeaks.back() / MiB, smallPeaks.back() / MiB);
    std::fflush(stdout);
  }
  const double smallPeak = Median(smallPeaks);
  const double largePeak = Median(largePeaks);
  const double difference = (largePeak - smallPeak) / MiB;
  const bool met = std::abs(difference) <= 1.0;
  std::printf("memory: peak working set %.2f MiB (256 MiB) vs %.2f MiB (4 MiB), difference %+.2f MiB "
              "(target within 1 MiB) %s\n",
              largePeak / MiB, smallPeak / MiB, difference, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
