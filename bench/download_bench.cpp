// Check and Download of a 256 MiB installer from the local HTTPS test server,
// to ReadyToRestart, against a bare program doing the same work: a WinHTTP
// read loop over the same two responses that writes the installer's blocks to
// a new file and flushes it, then a BCrypt SHA-256 loop over that file.
//   bench_download [rounds]
// Needs the test server running (scripts/bench.sh starts it).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "bench_updater.h"
#include "server/server_info.h"
#include "support/signing.h"
#include "verification/handles.h"

using namespace vemo;
using namespace vemo::bench;

namespace {

// The least a synchronous HTTPS GET can do: one session, one connection, one
// request, reads of 64 KiB into one buffer, each block written to `sink`
// unless it is null. Returns the body's length.
std::uint64_t BareGet(std::uint16_t port, const std::wstring& path, HANDLE sink = nullptr) {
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
  const auto buffer = std::make_unique<std::uint8_t[]>(BareBlockBytes);
  std::uint64_t total = 0;
  for (;;) {
    DWORD count = 0;
    if (!WinHttpReadData(request.get(), buffer.get(), BareBlockBytes, &count)) Fail("bare read failed");
    if (count == 0) break;
    if (sink != nullptr) WriteBlock(sink, buffer.get(), count);
    total += count;
  }
  return total;
}

// What a bare program does to end with a verified installer on disk: read the
// manifest, read the installer into a new file, flush it, then hash that file.
double BareDownloadSeconds(std::uint16_t port, const std::wstring& prefix, const std::wstring& installerName,
                           const test::ManifestFields& fields, const std::filesystem::path& path) {
  std::filesystem::remove(path);
  const auto start = Clock::now();
  BareGet(port, prefix + std::wstring(ManifestRequestPath));
  {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Fail("cannot create " + Narrow(path.wstring()));
    if (BareGet(port, prefix + installerName, file.get()) != fields.size) Fail("bare GET was short");
    if (!FlushFileBuffers(file.get())) Fail("cannot flush " + Narrow(path.wstring()));
  }
  if (BareSha256File(path) != fields.sha256Hex) Fail("bare hash differs");
  const double seconds = SecondsSince(start);
  // Only one staged installer at a time on disk.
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
      [&] { return BareDownloadSeconds(ports.trusted, folder.Prefix(), installerName, fields, caches / L"bare.bin"); });
  return ReportRatio("download", result.measured, result.baseline, 1.10, "s") ? 0 : 1;
}
