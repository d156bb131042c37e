// Check and Download of a 256 MiB installer from the local HTTPS test server,
// to ReadyToRestart, against two bare programs doing the same work, all
// three interleaved in one run:
// - bare: a WinHTTP read loop over the same two responses that writes the
//   installer's blocks to a new file and flushes it, then a BCrypt SHA-256
//   loop over that file;
// - bare, notifying: the same on a second thread that, after every block,
//   replaces a small status record under a mutex and posts one message to a
//   window that the calling thread pumps, copying the record for each
//   message. The client must notify per block too, so this is the floor of
//   what it is asked to do, and its target is judged against it.
//   bench_download [rounds]
// Needs the test server running (scripts/bench.sh starts it).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
// unless it is null, then told to `onBlock` with the total so far unless it
// is empty. Returns the body's length.
std::uint64_t BareGet(std::uint16_t port, const std::wstring& path, HANDLE sink = nullptr,
                      const std::function<void(std::uint64_t)>& onBlock = {}) {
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
    if (onBlock) onBlock(total);
  }
  return total;
}

struct BareDownload {
  std::uint16_t port;
  std::wstring prefix;
  std::wstring installerName;
  test::ManifestFields fields;
  std::filesystem::path path;
};

// What a bare program does to end with a verified installer on disk: read the
// manifest, read the installer into a new file, flush it, then hash that file.
void RunBareDownload(const BareDownload& bare, const std::function<void(std::uint64_t)>& onBlock = {}) {
  BareGet(bare.port, bare.prefix + std::wstring(ManifestRequestPath));
  {
    UniqueFile file(CreateFileW(bare.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Fail("cannot create " + Narrow(bare.path.wstring()));
    if (BareGet(bare.port, bare.prefix + bare.installerName, file.get(), onBlock) != bare.fields.size) {
      Fail("bare GET was short");
    }
    if (!FlushFileBuffers(file.get())) Fail("cannot flush " + Narrow(bare.path.wstring()));
  }
  if (BareSha256File(bare.path) != bare.fields.sha256Hex) Fail("bare hash differs");
}

double BareDownloadSeconds(const BareDownload& bare) {
  std::filesystem::remove(bare.path);
  const auto start = Clock::now();
  RunBareDownload(bare);
  const double seconds = SecondsSince(start);
  // Only one staged installer at a time on disk.
  std::filesystem::remove(bare.path);
  return seconds;
}

// What an application learns after every block, and how: a record of about
// the client's status's size, replaced under a mutex, and one posted message
// that the window's thread answers with a copy of it.
struct BareStatus {
  int state = 0;
  std::string message;
  float progress = 0.0f;
};

constexpr UINT BareStatusMessage = WM_APP + 1;

double NotifyingBareDownloadSeconds(const BareDownload& bare) {
  std::filesystem::remove(bare.path);
  StatusWindow window;
  std::mutex mutex;
  BareStatus shared;
  const auto publish = [&](BareStatus next) {
    {
      std::lock_guard lock(mutex);
      shared = std::move(next);
    }
    PostMessageW(window.get(), BareStatusMessage, 0, 0);
  };

  const auto start = Clock::now();
  std::thread worker([&] {
    RunBareDownload(bare, [&](std::uint64_t total) {
      publish({1, "Downloading", static_cast<float>(total) / static_cast<float>(bare.fields.size)});
    });
    publish({2, "Ready", 1.0f});
  });
  BareStatus seen;
  while (seen.state != 2) {
    MSG message;
    if (!window.NextMessage(message)) continue;
    if (message.message == BareStatusMessage) {
      std::lock_guard lock(mutex);
      seen = shared;
    }
    DispatchMessageW(&message);
  }
  worker.join();
  const double seconds = SecondsSince(start);
  std::filesystem::remove(bare.path);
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
  const BareDownload bare{ports.trusted, folder.Prefix(), installerName, fields, caches / L"bare.bin"};
  unsigned round = 0;
  std::printf("download: %d rounds over %llu bytes (client, bare, bare notifying per block)\n", rounds,
              static_cast<unsigned long long>(fields.size));
  const std::vector<double> medians = MeasureInterleaved(
      rounds, {[&] {
                 const std::filesystem::path cache = caches / (L"cache-" + std::to_wstring(++round));
                 std::filesystem::remove_all(cache);
                 const auto start = Clock::now();
                 CheckAndDownload(transport, cache);
                 const double seconds = SecondsSince(start);
                 // Only one staged installer at a time on disk.
                 std::filesystem::remove_all(cache);
                 return seconds;
               },
               [&] { return BareDownloadSeconds(bare); }, [&] { return NotifyingBareDownloadSeconds(bare); }});
  ReportRatio("download vs bare", medians[0], medians[1], "s");
  return ReportRatio("download", medians[0], medians[2], 1.10, "s") ? 0 : 1;
}
