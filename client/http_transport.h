// The built-in transport: a synchronous HTTPS GET over WinHTTP.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "verification/handles.h"
#include "vemo/updater.h"

namespace vemo {

inline constexpr std::wstring_view UserAgent = L"Vemo updater/1";
inline constexpr DWORD HttpTimeoutMs = 5000;
inline constexpr std::chrono::seconds TransferDeadlineSeconds{300};
inline constexpr std::wstring_view ManifestRequestPath = L"/updates/windows.manifest";

// GET `path` from UpdateHost on port 443. Throws std::runtime_error with a
// user-facing text on every failure.
void HttpGet(const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop, const ChunkCallback& onChunk);

// The one implementation behind HttpGet, with the server and deadline as
// parameters so tests exercise the code that ships against a local server.
void HttpGetFrom(const std::wstring& host, INTERNET_PORT port, std::chrono::steady_clock::duration deadline,
                 const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                 const ChunkCallback& onChunk);

void CloseWinHttpHandle(HINTERNET handle) noexcept;

// Owner of one WinHTTP handle; null is empty.
struct WinHttpHandleTraits {
  using pointer = HINTERNET;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { CloseWinHttpHandle(h); }
};
using UniqueWinHttp = UniqueResource<WinHttpHandleTraits>;

}  // namespace vemo
