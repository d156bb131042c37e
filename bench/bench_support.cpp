#include "bench_support.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "verification/handles.h"

#ifndef VEMO_BENCH_ROOT
#error "VEMO_BENCH_ROOT must be defined by the build"
#endif

namespace vemo::bench {

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(Digits[bytes[i] >> 4]);
    text.push_back(Digits[bytes[i] & 0x0f]);
  }
  return text;
}

void FillPattern(std::uint8_t* data, std::size_t size, std::uint64_t& state) {
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    data[i] = static_cast<std::uint8_t>(state >> 32);
  }
}

void PrintRatio(std::string_view name, double measured, double baseline, std::string_view unit,
                const std::string& verdict) {
  std::printf("%.*s: %.3f %.*s vs baseline %.3f %.*s, ratio %.3f %s\n", static_cast<int>(name.size()), name.data(),
              measured, static_cast<int>(unit.size()), unit.data(), baseline, static_cast<int>(unit.size()),
              unit.data(), baseline > 0 ? measured / baseline : 0, verdict.c_str());
  std::fflush(stdout);
}

}  // namespace

std::filesystem::path BenchDir(std::wstring_view name) {
  std::filesystem::path dir = std::filesystem::path(VEMO_BENCH_ROOT) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string EnsurePatternFile(const std::filesystem::path& path, std::uint64_t size) {
  std::error_code error;
  // The digest file makes a rerun skip both the write and a hash pass; it is
  // written last, so a file cut short by an interrupted run is rewritten.
  const std::filesystem::path digestPath = path.wstring() + L".sha256";
  if (std::filesystem::file_size(path, error) == size && !error) {
    std::ifstream digestIn(digestPath);
    std::string digest;
    if (digestIn >> digest && digest.size() == 64) return digest;
  }
  std::filesystem::remove(digestPath, error);

  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail("cannot create " + Narrow(path.wstring()));
  const auto block = std::make_unique<std::uint8_t[]>(BareBlockBytes);
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ size;
  for (std::uint64_t written = 0; written < size;) {
    const DWORD count = static_cast<DWORD>(std::min<std::uint64_t>(BareBlockBytes, size - written));
    FillPattern(block.get(), count, state);
    WriteBlock(file.get(), block.get(), count);
    written += count;
  }
  file.reset();

  const std::string digest = BareSha256File(path);
  std::ofstream digestOut(digestPath, std::ios::trunc);
  digestOut << digest << '\n';
  return digest;
}

void WriteBlock(HANDLE file, const void* data, DWORD count) {
  DWORD done = 0;
  if (!WriteFile(file, data, count, &done, nullptr) || done != count) {
    Fail("WriteFile failed (error " + std::to_string(GetLastError()) + ")");
  }
}

std::string BareSha256File(const std::filesystem::path& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Fail("cannot open " + Narrow(path.wstring()));
  UniqueBCryptAlgorithm algorithm;
  if (BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) Fail("no SHA-256");
  DWORD objectBytes = 0;
  ULONG got = 0;
  BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectBytes), sizeof objectBytes,
                    &got, 0);
  std::vector<UCHAR> object(objectBytes);
  UniqueBCryptHash hash;
  if (BCryptCreateHash(algorithm.get(), hash.put(), object.data(), objectBytes, nullptr, 0, 0) != 0) {
    Fail("BCryptCreateHash failed");
  }
  const auto block = std::make_unique<std::uint8_t[]>(BareBlockBytes);
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file.get(), block.get(), BareBlockBytes, &count, nullptr)) Fail("ReadFile failed");
    if (count == 0) break;
    if (BCryptHashData(hash.get(), block.get(), count, 0) != 0) Fail("BCryptHashData failed");
  }
  std::uint8_t digest[32];
  if (BCryptFinishHash(hash.get(), digest, sizeof digest, 0) != 0) Fail("BCryptFinishHash failed");
  return Hex(digest, sizeof digest);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::vector<double> MeasureInterleaved(int rounds, const std::vector<std::function<double()>>& measurements) {
  const std::size_t count = measurements.size();
  std::vector<std::vector<double>> times(count);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t step = 0; step < count; ++step) {
      const std::size_t which = (static_cast<std::size_t>(round) + step) % count;
      times[which].push_back(measurements[which]());
    }
    std::printf("  round %d:", round + 1);
    for (std::size_t which = 0; which < count; ++which) {
      std::printf("%s %.3f", which == 0 ? "" : " vs", times[which].back());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::vector<double> medians;
  for (const std::vector<double>& each : times) medians.push_back(Median(each));
  return medians;
}

PairResult MeasurePair(int rounds, const std::function<double()>& measured, const std::function<double()>& baseline) {
  const std::vector<double> medians = MeasureInterleaved(rounds, {measured, baseline});
  return {medians[0], medians[1]};
}

bool ReportRatio(std::string_view name, double measured, double baseline, double target, std::string_view unit) {
  const bool met = baseline > 0 && measured / baseline <= target;
  char verdict[64];
  std::snprintf(verdict, sizeof verdict, "(target <= %.2f) %s", target, met ? "met" : "MISSED");
  PrintRatio(name, measured, baseline, unit, verdict);
  return met;
}

void ReportRatio(std::string_view name, double measured, double baseline, std::string_view unit) {
  PrintRatio(name, measured, baseline, unit, "(no target)");
}

void Fail(std::string_view what) {
  std::fprintf(stderr, "bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::exit(2);
}

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

PROCESS_INFORMATION StartProcess(const std::filesystem::path& application, std::wstring commandLine,
                                 const std::filesystem::path& currentDirectory) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &startup, &process)) {
    Fail("cannot start " + Narrow(application.wstring()) + " (error " + std::to_string(GetLastError()) + ")");
  }
  return process;
}

std::wstring Quote(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

}  // namespace vemo::bench
