// The built-in transport: one synchronous HTTPS GET over WinHTTP, streamed
// to the caller block by block.
//
// One call, in order:
//   1. WinHttpOpen (automatic proxy, synchronous)   no session -> "Cannot initialize update connection"
//   2. WinHttpSetTimeouts, all four HttpTimeoutMs   result ignored
//   3. WinHttpConnect to host:port                  result ignored; a null
//                                                   connection fails step 4
//   4. WinHttpOpenRequest GET path, secure          -> "Could not reach update server"
//   5. redirect policy NEVER                        -> "Could not reach update server"
//   6. WinHttpSendRequest                           -> "Could not reach update server"
//   7. WinHttpReceiveResponse                       -> "Could not reach update server"
//   8. numeric status code                          404 on ManifestRequestPath
//                                                   -> "No signed update has been published yet."
//                                                   other 404 -> "The update file is unavailable. ..."
//                                                   anything but 200, or no status
//                                                   -> "Update server rejected the request"
//   9. deadline = now + deadline (steps 1-8 are bounded by the WinHTTP
//      timeouts alone)
//  10. per turn: stop requested                     -> "Update cancelled"
//                past the deadline                  -> "Update download timed out"
//                WinHttpReadData fails              -> "Update download interrupted"
//                0 bytes read                       -> normal return
//                total above maxBytes               -> "Update response exceeded its size limit"
//                                                      (that block is not delivered)
//                onChunk(block)                     whatever it throws passes unchanged
//                                                   (an empty onChunk throws bad_function_call)
//
// Every way out, the normal return included, closes request, connection,
// session in that order: the owners below are declared in the opposite
// order, so their destructors run in that order.
#include "http_transport.h"

#include <stdexcept>
#include <utility>

#include "verification/handles.h"
#include "verification/installer_check.h"
#include "verification/manifest.h"

namespace vemo {
namespace {

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

const char* StatusFailureText(DWORD statusCode, const std::wstring& path) {
  if (statusCode == 404) {
    return path == ManifestRequestPath
               ? "No signed update has been published yet."
               : "The update file is unavailable. Check again later or use the website installer.";
  }
  return "Update server rejected the request";
}

}  // namespace

void CloseWinHttpHandle(HINTERNET handle) noexcept {
  if (handle != nullptr) WinHttpCloseHandle(handle);
}

void HttpGet(const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop, const ChunkCallback& onChunk) {
  // The host is a compiled-in lower-case ASCII name, so widening each byte
  // is exact.
  const std::wstring host(UpdateHost.begin(), UpdateHost.end());
  HttpGetFrom(host, INTERNET_DEFAULT_HTTPS_PORT, TransferDeadlineSeconds, path, maxBytes, std::move(stop), onChunk);
}

void HttpGetFrom(const std::wstring& host, INTERNET_PORT port, std::chrono::steady_clock::duration deadline,
                 const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                 const ChunkCallback& onChunk) {
  const std::wstring userAgent(UserAgent);
  UniqueWinHttp session(WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) Fail("Cannot initialize update connection");

  WinHttpSetTimeouts(session.get(), HttpTimeoutMs, HttpTimeoutMs, HttpTimeoutMs, HttpTimeoutMs);

  UniqueWinHttp connection(WinHttpConnect(session.get(), host.c_str(), port, 0));

  UniqueWinHttp request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) Fail("Could not reach update server");

  // A redirect would lead away from the one server whose answers we accept;
  // it comes back with its own status and is refused below.
  DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirectPolicy, sizeof(redirectPolicy))) {
    Fail("Could not reach update server");
  }
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    Fail("Could not reach update server");
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) Fail("Could not reach update server");

  DWORD statusCode = 0;
  DWORD statusLength = sizeof(statusCode);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &statusCode, &statusLength, WINHTTP_NO_HEADER_INDEX) ||
      statusCode != 200) {
    Fail(StatusFailureText(statusCode, path));
  }

  std::uint8_t buffer[ReadChunkBytes];
  std::uint64_t total = 0;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (stop.stop_requested()) Fail("Update cancelled");
    if (std::chrono::steady_clock::now() > until) Fail("Update download timed out");
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer, static_cast<DWORD>(ReadChunkBytes), &read)) {
      Fail("Update download interrupted");
    }
    if (read == 0) return;
    total += read;
    if (total > maxBytes) Fail("Update response exceeded its size limit");
    onChunk(buffer, read);
  }
}

}  // namespace vemo
