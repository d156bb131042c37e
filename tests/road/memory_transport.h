// An application Transport that serves bodies from memory in blocks of a
// chosen size, keeping the Transport contract the way the built-in one does
// (404 texts, the size limit, the stop test before every block), with hooks
// that let a test act between blocks on the worker's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_transport.h"
#include "vemo/updater.h"

namespace vemo::test {

struct TransportRequest {
  std::wstring path;
  std::uint64_t maxBytes = 0;
};

class MemoryServer {
 public:
  std::map<std::wstring, std::string> bodies;
  std::size_t blockBytes = 65536;
  // A transport that breaks rule 4 of the contract, to show the client's
  // own stop test.
  bool ignoreStop = false;
  // Called on the worker's thread before block `index` of `path` is handed
  // over (before the stop test), and after onChunk has returned.
  std::function<void(const std::wstring& path, std::size_t index)> beforeBlock;
  std::function<void(const std::wstring& path, std::size_t index)> afterBlock;
  // Lets a test hand over a block from memory of its own choosing.
  std::function<const std::uint8_t*(std::size_t index, const std::uint8_t* data)> blockData;

  Transport transport() {
    return [this](const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                  const ChunkCallback& onChunk) { Serve(path, maxBytes, stop, onChunk); };
  }

  std::vector<TransportRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve(const std::wstring& path, std::uint64_t maxBytes, const std::stop_token& stop,
             const ChunkCallback& onChunk) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({path, maxBytes});
    }
    const auto found = bodies.find(path);
    if (found == bodies.end()) {
      throw std::runtime_error(path == ManifestRequestPath
                                   ? "No signed update has been published yet."
                                   : "The update file is unavailable. Check again later or use the website installer.");
    }
    const std::string& body = found->second;
    std::uint64_t total = 0;
    for (std::size_t offset = 0, index = 0; offset < body.size(); offset += blockBytes, ++index) {
      if (beforeBlock) beforeBlock(path, index);
      if (!ignoreStop && stop.stop_requested()) throw std::runtime_error("Update cancelled");
      const std::size_t size = std::min(blockBytes, body.size() - offset);
      total += size;
      if (total > maxBytes) throw std::runtime_error("Update response exceeded its size limit");
      const auto* data = reinterpret_cast<const std::uint8_t*>(body.data() + offset);
      onChunk(blockData ? blockData(index, data) : data, static_cast<std::uint32_t>(size));
      if (afterBlock) afterBlock(path, index);
    }
  }

  mutable std::mutex mutex_;
  std::vector<TransportRequest> requests_;
};

}  // namespace vemo::test
