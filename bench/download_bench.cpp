// Check and Download of a 256 MiB installer from the local HTTPS test server,
// to ReadyToRestart, against a bare WinHTTP read loop over the same two
// responses plus a bare BCrypt SHA-256 loop over the same installer bytes.
//   bench_download [rounds]
// Needs the test server running (scripts/bench.sh starts it).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "bench_updater.h"
#include "server/server_info.h"
#include "support/signing.h"
#include "verification/handles.h"

using namespace vemo;
using namespace vemo::bench;

namespace {

// The least a synchronous HTTPS GET can do: one session, one connection, one
// request, reads of 64 KiB into one buffer. Returns the body's length.
std::uint64_t BareGet(std::uint16_t port, const std::wstring& path) {
  UniqueWinHttp session(WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
  UniqueWinHttp connection(session ? WinHttpConnect(session.get(), L"localhost", port, 0) : nullptr);
  UniqueWinHttp request(connection ? WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                        WINHTTP_FLAG_SECURE)
                                   : nullptr);
  if (!request || !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    Fail("bare GET failed");
  }
  const auto buffer = std::make_unique<std::uint8_t[]>(65536);
  std::uint64_t total = 0;
  for (;;) {
    DWORD count = 0;
    if (!WinHttpReadData(request.get(), buffer.get(), 65536, &count)) Fail("bare read failed");
    if (count == 0) break;
    total += count;
  }
  return total;
}

// What the client does on top of the bare pair: write the body to a new file
// in 64 KiB blocks and flush it. Printed beside the ratio to explain it.
double WriteAndFlushSeconds(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::remove(path);
  const auto block = std::make_unique<std::uint8_t[]>(65536);
  const auto start = Clock::now();
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) Fail("cannot create " + Narrow(path.wstring()));
  for (std::uint64_t written = 0; written < size; written += 65536) {
    DWORD done = 0;
    if (!WriteFile(file.get(), block.get(), 65536, &done, nullptr) || done != 65536) Fail("write failed");
  }
  if (!FlushFileBuffers(file.get())) Fail("flush failed");
  file.reset();
  const double seconds = SecondsSince(start);
  std::filesystem::remove(path);
  return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
  const test::ServerPorts ports = test::ReadServerPorts();

  test::ServedFolder folder;
  const std::wstring installerName = L"/Vemo-2.0.3-win64-setup.exe";
  const std::filesystem::path served = folder.Directory() / installerName.substr(1);
  test::ManifestFields fields;
  fields.sha256Hex = EnsurePatternFile(served, LargeInstallerBytes);
  fields.size = LargeInstallerBytes;
  folder.Put(ManifestRequestPath, test::SignedManifest(fields));
  const Transport transport = LoopbackTransport(ports.trusted, folder.Prefix());

  const std::filesystem::path caches = BenchDir(L"download");
  unsigned round = 0;
  std::printf("download: %d rounds over %llu bytes\n", rounds, static_cast<unsigned long long>(fields.size));
  const PairResult result = MeasurePair(
      rounds,
      [&] {
        const std::filesystem::path cache = caches / (L"cache-" + std::to_wstring(++round));
        std::filesystem::remove_all(cache);
        const auto start = Clock::now();
        CheckAndDownload(transport, cache);
        const double seconds = SecondsSince(start);
        // Only one staged installer at a time on disk.
        std::filesystem::remove_all(cache);
        return seconds;
      },
      [&] {
        const auto start = Clock::now();
        BareGet(ports.trusted, folder.Prefix() + std::wstring(ManifestRequestPath));
        if (BareGet(ports.trusted, folder.Prefix() + installerName) != fields.size) Fail("bare GET was short");
        if (BareSha256File(served) != fields.sha256Hex) Fail("bare hash differs");
        return SecondsSince(start);
      });
  const bool met = ReportRatio("download", result.measured, result.baseline, 1.10, "s");
  std::vector<double> writes;
  for (int i = 0; i < rounds; ++i) writes.push_back(WriteAndFlushSeconds(caches / L"write.bin", fields.size));
  std::printf("download: writing and flushing %llu bytes alone takes %.3f s (median), which the bare pair leaves out\n",
              static_cast<unsigned long long>(fields.size), Median(writes));
  return met ? 0 : 1;
}
