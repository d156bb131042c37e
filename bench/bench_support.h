// What every benchmark program shares: the folder it may write in, the large
// installer-sized file, the bare baselines (a plain BCrypt SHA-256 loop and a
// plain block write), the median of repeated timings and the one line format
// of a result.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::bench {

// The largest installer a manifest may describe.
inline constexpr std::uint64_t LargeInstallerBytes = 268435456;

// What every bare loop reads, writes or hashes at a time: the client's own
// chunk size, so that neither side gains from a larger block.
inline constexpr DWORD BareBlockBytes = 65536;

// A folder below the build tree's bench-files folder, created if missing.
std::filesystem::path BenchDir(std::wstring_view name);

// Creates `path` with `size` deterministic bytes unless it already holds
// exactly those, and returns their SHA-256 as lower-case hex.
std::string EnsurePatternFile(const std::filesystem::path& path, std::uint64_t size);

// One WriteFile of all `count` bytes; anything less ends the program.
void WriteBlock(HANDLE file, const void* data, DWORD count);

// The baseline for hashing: ReadFile in 64 KiB blocks into BCryptHashData,
// nothing else. Returns the digest as lower-case hex.
std::string BareSha256File(const std::filesystem::path& path);

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

// Runs each measurement `rounds` times, interleaved, the order turning by
// one each round (A B C, B C A, C A B, ...) so that none always runs on a
// warmer cache, and returns the median seconds of each, in the order given.
std::vector<double> MeasureInterleaved(int rounds, const std::vector<std::function<double()>>& measurements);

// The same for two: A B, B A, A B, ...
struct PairResult {
  double measured = 0;
  double baseline = 0;
};
PairResult MeasurePair(int rounds, const std::function<double()>& measured, const std::function<double()>& baseline);

double Median(std::vector<double> values);

// Prints "<name>: ... ratio R (target <= T) met|MISSED" and returns whether
// the target was met.
bool ReportRatio(std::string_view name, double measured, double baseline, double target, std::string_view unit);

// Prints "<name>: ... ratio R (no target)": a ratio reported for what it
// tells, not judged.
void ReportRatio(std::string_view name, double measured, double baseline, std::string_view unit);

// Ends the program with a message on stderr.
[[noreturn]] void Fail(std::string_view what);

std::wstring Widen(std::string_view ascii);
std::string Narrow(std::wstring_view text);

// Starts `commandLine` with `application`; the caller owns both handles.
PROCESS_INFORMATION StartProcess(const std::filesystem::path& application, std::wstring commandLine,
                                 const std::filesystem::path& currentDirectory = {});

// "Quoted" for a command line; paths here never hold a double quote.
std::wstring Quote(const std::filesystem::path& path);

}  // namespace vemo::bench
