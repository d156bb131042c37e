#include "support/counting_pipe.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace vemo::test {

CountingPipe::CountingPipe(std::string bytes) : bytes_(std::move(bytes)) {
  static std::atomic<unsigned> counter{0};
  path_ = L"\\\\.\\pipe\\vemo-counting-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  // No buffer of its own: a write is complete only once the reader has
  // taken it.
  pipe_.reset(CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr));
  if (!pipe_) throw std::runtime_error("CreateNamedPipeW failed");
  writer_ = std::thread([this] { Serve(); });
}

CountingPipe::~CountingPipe() { Finish(); }

std::uint64_t CountingPipe::Finish() {
  if (!writer_.joinable()) return taken_;
  // A reader that never came would leave the writer waiting for ever: come
  // as one, and go at once.
  static_cast<void>(UniqueFile(CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
  writer_.join();
  return taken_;
}

void CountingPipe::Serve() {
  if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
  constexpr std::size_t Piece = 4096;
  for (std::size_t offset = 0; offset < bytes_.size(); offset += Piece) {
    const auto size = static_cast<DWORD>(std::min(Piece, bytes_.size() - offset));
    DWORD written = 0;
    if (!WriteFile(pipe_.get(), bytes_.data() + offset, size, &written, nullptr)) break;
    taken_ += written;
  }
  // Ends the reader's file there.
  pipe_.reset();
}

}  // namespace vemo::test
