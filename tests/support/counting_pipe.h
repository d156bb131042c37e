// How much of a source a reader takes, where the platform's own read
// counters cannot tell (they read 0 under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "verification/handles.h"

namespace vemo::test {

// Serves bytes as the "file" at a named pipe's path, to one reader, and
// counts what that reader takes.
class CountingPipe {
 public:
  explicit CountingPipe(std::string bytes);
  ~CountingPipe();
  CountingPipe(const CountingPipe&) = delete;
  CountingPipe& operator=(const CountingPipe&) = delete;

  const std::wstring& path() const { return path_; }

  // The bytes whose write completed, once the reader has gone. Pieces are
  // written 4096 bytes at a time, so a reader that stops inside one is
  // counted only up to its start.
  std::uint64_t Finish();

 private:
  void Serve();

  std::string bytes_;
  std::wstring path_;
  UniqueFile pipe_;
  std::uint64_t taken_ = 0;
  std::thread writer_;
};

}  // namespace vemo::test
