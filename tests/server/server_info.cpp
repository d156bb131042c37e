#include "server/server_info.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "server_paths.h"
#include "support/test_files.h"

namespace vemo::test {

ServerPorts ReadServerPorts() {
  std::ifstream in(std::filesystem::path(VEMO_TEST_SERVER_PORTS_FILE));
  if (!in) throw std::runtime_error("the test update server is not running (no ports file)");
  ServerPorts ports;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const auto port = static_cast<std::uint16_t>(std::stoul(line.substr(equals + 1)));
    if (name == "trusted") ports.trusted = port;
    if (name == "untrusted") ports.untrusted = port;
    if (name == "wrong_name") ports.wrongName = port;
    if (name == "refused") ports.refused = port;
  }
  if (ports.trusted == 0 || ports.untrusted == 0 || ports.wrongName == 0 || ports.refused == 0) {
    throw std::runtime_error("the test update server's ports file is incomplete");
  }
  return ports;
}

ServedFolder::ServedFolder() {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) +
                            L"-" + std::to_wstring(counter++);
  prefix_ = L"/t/" + name;
  directory_ = std::filesystem::path(VEMO_TEST_SERVER_DOCROOT) / name;
  std::filesystem::create_directories(directory_);
}

ServedFolder::~ServedFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::wstring ServedFolder::Put(std::wstring_view path, std::string_view bytes) const {
  if (path.empty() || path.front() != L'/') throw std::invalid_argument("a served path starts with /");
  const std::filesystem::path file = directory_ / std::filesystem::path(path.substr(1)).make_preferred();
  std::filesystem::create_directories(file.parent_path());
  WriteBytes(file, bytes);
  return prefix_ + std::wstring(path);
}

std::wstring GeneratedBodyPath(std::uint64_t size) { return L"/bytes/" + std::to_wstring(size); }

std::string GeneratedBody(std::uint64_t size) {
  std::string body(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

std::wstring StatusPath(int status) { return L"/status/" + std::to_wstring(status); }

std::wstring StallPath(std::uint64_t length, std::uint64_t sent) {
  return L"/stall/" + std::to_wstring(length) + L"/" + std::to_wstring(sent);
}

std::wstring SlowPath(std::uint32_t blocks, std::uint32_t blockBytes, std::uint32_t delayMs) {
  return L"/slow/" + std::to_wstring(blocks) + L"/" + std::to_wstring(blockBytes) + L"/" + std::to_wstring(delayMs);
}

std::wstring UserAgentPath() { return L"/user-agent"; }

}  // namespace vemo::test
