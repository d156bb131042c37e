// The built-in transport against the local HTTPS update server: the same
// code as HttpGet, reached through HttpGetFrom with the server's host, port
// and, where a case needs it, a shorter deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "client/http_transport.h"
#include "server/server_info.h"
#include "support/test_files.h"
#include "verification/installer_check.h"

namespace vemo {
namespace {

using namespace std::chrono_literals;

enum class Server { Trusted, Untrusted, WrongName, Refused, NoHost };

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
};

Target TargetOf(Server server) {
  const test::ServerPorts ports = test::ReadServerPorts();
  const std::wstring host(test::ServerHost);
  switch (server) {
    case Server::Trusted: return {host, ports.trusted};
    case Server::Untrusted: return {host, ports.untrusted};
    case Server::WrongName: return {host, ports.wrongName};
    case Server::Refused: return {host, ports.refused};
    // WinHttpConnect refuses an empty name itself, without a lookup.
    case Server::NoHost: return {L"", ports.trusted};
  }
  return {};
}

// What one call delivered and how it ended.
struct Outcome {
  std::string body;
  std::vector<std::uint32_t> blocks;
  bool returned = false;
  std::string error;  // what() of the std::runtime_error thrown, if any
};

Outcome Get(const Target& target, const std::wstring& path, std::uint64_t maxBytes,
            std::chrono::steady_clock::duration deadline = TransferDeadlineSeconds, std::stop_token stop = {}) {
  Outcome outcome;
  const ChunkCallback collect = [&outcome](const std::uint8_t* data, std::uint32_t size) {
    outcome.blocks.push_back(size);
    outcome.body.append(reinterpret_cast<const char*>(data), size);
  };
  try {
    HttpGetFrom(target.host, target.port, deadline, path, maxBytes, stop, collect);
    outcome.returned = true;
  } catch (const std::runtime_error& error) {
    // Exactly the standard type: the workers publish what() and nothing else.
    EXPECT_EQ(typeid(error), typeid(std::runtime_error));
    outcome.error = error.what();
  }
  return outcome;
}

void ExpectWellFormedBlocks(const Outcome& outcome) {
  std::uint64_t sum = 0;
  for (const std::uint32_t size : outcome.blocks) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, ReadChunkBytes);
    sum += size;
  }
  EXPECT_EQ(sum, outcome.body.size());
}

// ---------------------------------------------------------------------------
// Every failure text, each from a real cause.

struct FailureCase {
  const char* name;
  Server server;
  std::wstring path;
  std::uint64_t maxBytes;
  std::chrono::steady_clock::duration deadline;
  bool stopFirst;
  const char* text;
  // At most this many bytes, a prefix of GeneratedBody, reach onChunk
  // before the failure.
  std::size_t maxDelivered;
  // The failure arrives before this: a bound far above the client's own
  // timeout and below WinHTTP's default, where a case needs to tell them
  // apart.
  std::chrono::steady_clock::duration failsWithin = std::chrono::steady_clock::duration::max();
};

constexpr const char* NotPublished = "No signed update has been published yet.";
constexpr const char* Unavailable = "The update file is unavailable. Check again later or use the website installer.";
constexpr const char* Rejected = "Update server rejected the request";
constexpr const char* Unreachable = "Could not reach update server";
constexpr std::chrono::steady_clock::duration Normal = TransferDeadlineSeconds;

std::vector<FailureCase> FailureCases() {
  return {
      {"ManifestNotFound", Server::Trusted, std::wstring(ManifestRequestPath), 4096, Normal, false, NotPublished, 0},
      {"ManifestPathInOtherCaseNotFound", Server::Trusted, L"/Updates/Windows.manifest", 4096, Normal, false,
       Unavailable, 0},
      {"ManifestPathWithSuffixNotFound", Server::Trusted, L"/updates/windows.manifest2", 4096, Normal, false,
       Unavailable, 0},
      {"InstallerNotFound", Server::Trusted, L"/Vemo-2.0.3-win64-setup.exe", 1 << 20, Normal, false, Unavailable, 0},
      {"Redirect301", Server::Trusted, test::StatusPath(301), 4096, Normal, false, Rejected, 0},
      {"Redirect302", Server::Trusted, test::StatusPath(302), 4096, Normal, false, Rejected, 0},
      {"Redirect303", Server::Trusted, test::StatusPath(303), 4096, Normal, false, Rejected, 0},
      {"Redirect307", Server::Trusted, test::StatusPath(307), 4096, Normal, false, Rejected, 0},
      {"Redirect308", Server::Trusted, test::StatusPath(308), 4096, Normal, false, Rejected, 0},
      {"NoContent204", Server::Trusted, test::StatusPath(204), 4096, Normal, false, Rejected, 0},
      {"ServerError500", Server::Trusted, test::StatusPath(500), 4096, Normal, false, Rejected, 0},
      {"UntrustedIssuer", Server::Untrusted, test::GeneratedBodyPath(16), 4096, Normal, false, Unreachable, 0},
      {"WrongCertificateName", Server::WrongName, test::GeneratedBodyPath(16), 4096, Normal, false, Unreachable, 0},
      {"ConnectionRefused", Server::Refused, test::GeneratedBodyPath(16), 4096, Normal, false, Unreachable, 0},
      {"NoConnectionHandle", Server::NoHost, test::GeneratedBodyPath(16), 4096, Normal, false, Unreachable, 0},
      {"StoppedBeforeTheCall", Server::Trusted, test::GeneratedBodyPath(16), 4096, Normal, true, "Update cancelled",
       0},
      {"DeadlinePassedBeforeFirstRead", Server::Trusted, test::GeneratedBodyPath(16), 4096, -1s, false,
       "Update download timed out", 0},
      // The server keeps silent for 60 s: only the client's own 5 s receive
      // timeout ends the read before WinHTTP's default of 30 s would.
      {"BodyStallsMidway", Server::Trusted, test::StallPath(100000, 1000), 100000, Normal, false,
       "Update download interrupted", 1000, 15s},
      {"FirstBlockAboveLimit", Server::Trusted, test::GeneratedBodyPath(11), 10, Normal, false,
       "Update response exceeded its size limit", 0},
  };
}

// Named rows print as their names in test logs.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class HttpGetFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HttpGetFailure, ThrowsItsText) {
  const FailureCase& c = GetParam();
  std::stop_source source;
  if (c.stopFirst) source.request_stop();
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = Get(TargetOf(c.server), c.path, c.maxBytes, c.deadline, source.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, c.failsWithin) << "failed after "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(outcome.returned);
  EXPECT_EQ(outcome.error, c.text);
  EXPECT_LE(outcome.body.size(), c.maxDelivered);
  EXPECT_EQ(outcome.body, test::GeneratedBody(outcome.body.size()));
  ExpectWellFormedBlocks(outcome);
}

INSTANTIATE_TEST_SUITE_P(Texts, HttpGetFailure, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The size limit and the body's length.

struct LimitCase {
  const char* name;
  std::uint64_t bodyBytes;
  std::uint64_t maxBytes;
  bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class HttpGetLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(HttpGetLimit, AcceptsExactlyUpToTheLimit) {
  const LimitCase& c = GetParam();
  const Outcome outcome = Get(TargetOf(Server::Trusted), test::GeneratedBodyPath(c.bodyBytes), c.maxBytes);
  ExpectWellFormedBlocks(outcome);
  if (c.accepted) {
    EXPECT_TRUE(outcome.returned) << outcome.error;
    EXPECT_EQ(outcome.body, test::GeneratedBody(c.bodyBytes));
  } else {
    EXPECT_FALSE(outcome.returned);
    EXPECT_EQ(outcome.error, "Update response exceeded its size limit");
    // Only whole blocks that stayed within the limit were delivered.
    EXPECT_LE(outcome.body.size(), c.maxBytes);
    EXPECT_EQ(outcome.body, test::GeneratedBody(outcome.body.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HttpGetLimit,
                         testing::ValuesIn(std::vector<LimitCase>{
                             {"OneBlockExactlyAtLimit", 1000, 1000, true},
                             {"OneBlockOneByteOver", 1001, 1000, false},
                             {"ManyBlocksExactlyAtLimit", 300001, 300001, true},
                             {"ManyBlocksOneByteOver", 300002, 300001, false},
                             {"EmptyBodyWithZeroLimit", 0, 0, true},
                             {"OneByteWithZeroLimit", 1, 0, false},
                             {"BodyFarBelowLimit", 5, 1 << 20, true},
                         }),
                         [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(HttpGet, EmptyBodyNeverCallsTheCallbackEvenAnEmptyOne) {
  const Target target = TargetOf(Server::Trusted);
  EXPECT_NO_THROW(HttpGetFrom(target.host, target.port, TransferDeadlineSeconds, test::GeneratedBodyPath(0), 0,
                              std::stop_token{}, ChunkCallback{}));
}

TEST(HttpGet, EmptyCallbackFailsOnTheFirstBlock) {
  const Target target = TargetOf(Server::Trusted);
  EXPECT_THROW(HttpGetFrom(target.host, target.port, TransferDeadlineSeconds, test::GeneratedBodyPath(10), 10,
                           std::stop_token{}, ChunkCallback{}),
               std::bad_function_call);
}

// ---------------------------------------------------------------------------
// The body as delivered.

TEST(HttpGet, DeliversAServedFileInOrderInBoundedBlocks) {
  test::ServedFolder folder;
  const std::string installer = test::PatternBytes(3 * ReadChunkBytes + 12345, 7);
  const std::wstring path = folder.Put(L"/Vemo-2.0.3-win64-setup.exe", installer);
  const Outcome outcome = Get(TargetOf(Server::Trusted), path, installer.size());
  ASSERT_TRUE(outcome.returned) << outcome.error;
  ExpectWellFormedBlocks(outcome);
  EXPECT_GE(outcome.blocks.size(), 4u);
  EXPECT_EQ(outcome.body, installer);
}

TEST(HttpGet, ServedManifestPathIsFoundUnderItsFolder) {
  test::ServedFolder folder;
  const std::string manifest = "vemo-update-v1\n";
  const std::wstring path = folder.Put(ManifestRequestPath, manifest);
  EXPECT_EQ(path, folder.Prefix() + std::wstring(ManifestRequestPath));
  const Outcome outcome = Get(TargetOf(Server::Trusted), path, MaxManifestBytes);
  ASSERT_TRUE(outcome.returned) << outcome.error;
  EXPECT_EQ(outcome.body, manifest);
}

TEST(HttpGet, NamesItselfToTheServer) {
  const Outcome outcome = Get(TargetOf(Server::Trusted), test::UserAgentPath(), 4096);
  ASSERT_TRUE(outcome.returned) << outcome.error;
  EXPECT_EQ(outcome.body, "Vemo updater/1");
}

bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(HttpGet, ReachesTheServerByItsAddressToo) {
  if (RunsUnderWine()) {
    GTEST_SKIP() << "Wine's SSL policy matches only DNS names of a certificate, never its IP address "
                    "entries, so the certificate for 127.0.0.1 fails with CERT_E_CN_NO_MATCH";
  }
  const Target target{L"127.0.0.1", test::ReadServerPorts().trusted};
  const Outcome outcome = Get(target, test::GeneratedBodyPath(70000), 70000);
  ASSERT_TRUE(outcome.returned) << outcome.error;
  EXPECT_EQ(outcome.body, test::GeneratedBody(70000));
}

// ---------------------------------------------------------------------------
// Stop requests, the deadline and the callback's own failures.

struct StopFirstCase {
  const char* name;
  std::wstring path;
  const char* text;
};

void PrintTo(const StopFirstCase& c, std::ostream* out) { *out << c.name; }

class HttpGetStoppedFirst : public testing::TestWithParam<StopFirstCase> {};

// The request still goes out and the status still decides the text; only a
// 200 reaches the read loop, whose first turn sees the stop.
TEST_P(HttpGetStoppedFirst, StatusDecidesBeforeTheStop) {
  const StopFirstCase& c = GetParam();
  std::stop_source source;
  source.request_stop();
  const Outcome outcome = Get(TargetOf(Server::Trusted), c.path, 1 << 20, Normal, source.get_token());
  EXPECT_EQ(outcome.error, c.text);
  EXPECT_TRUE(outcome.blocks.empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpGetStoppedFirst,
                         testing::ValuesIn(std::vector<StopFirstCase>{
                             {"Ok", test::GeneratedBodyPath(1000), "Update cancelled"},
                             {"ManifestNotFound", std::wstring(ManifestRequestPath), NotPublished},
                             {"OtherNotFound", L"/Vemo-2.0.3-win64-setup.exe", Unavailable},
                             {"ServerError", test::StatusPath(500), Rejected},
                         }),
                         [](const testing::TestParamInfo<StopFirstCase>& info) { return info.param.name; });

TEST(HttpGet, StopDuringCallbackLetsThatBlockFinishAndEndsTheNextTurn) {
  const Target target = TargetOf(Server::Trusted);
  const std::uint64_t size = 16 * ReadChunkBytes;
  std::stop_source source;
  std::string body;
  int calls = 0;
  const ChunkCallback onChunk = [&](const std::uint8_t* data, std::uint32_t count) {
    ++calls;
    source.request_stop();
    body.append(reinterpret_cast<const char*>(data), count);
  };
  try {
    HttpGetFrom(target.host, target.port, TransferDeadlineSeconds, test::GeneratedBodyPath(size), size,
                source.get_token(), onChunk);
    ADD_FAILURE() << "returned normally";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Update cancelled");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(body, test::GeneratedBody(body.size()));
}

TEST(HttpGet, DeadlinePassingMidBodyEndsWithTheBlocksInHandDelivered) {
  const Target target = TargetOf(Server::Trusted);
  // Four blocks 300 ms apart, together more than two reads' worth, against
  // a 100 ms deadline: the transfer is still reading when it passes, however
  // many bytes one read waits for.
  const std::uint32_t blockBytes = 40000;
  const Outcome outcome = Get(target, test::SlowPath(4, blockBytes, 300), 4 * blockBytes, 100ms);
  EXPECT_EQ(outcome.error, "Update download timed out");
  ExpectWellFormedBlocks(outcome);
  EXPECT_LT(outcome.body.size(), 4u * blockBytes);
  EXPECT_EQ(outcome.body, test::GeneratedBody(outcome.body.size()));
}

TEST(HttpGet, SlowBodyWithinTheDeadlineCompletes) {
  const Outcome outcome = Get(TargetOf(Server::Trusted), test::SlowPath(4, 1000, 50), 4000);
  ASSERT_TRUE(outcome.returned) << outcome.error;
  EXPECT_EQ(outcome.body, test::GeneratedBody(4000));
}

// Not derived from any standard type, so nothing on the way can have
// translated it into one of the transport's own failures.
struct ChunkRefused {
  int blocksSeen;
};

TEST(HttpGet, CallbackExceptionPassesThroughUnchanged) {
  const Target target = TargetOf(Server::Trusted);
  int calls = 0;
  const ChunkCallback onChunk = [&](const std::uint8_t*, std::uint32_t) {
    if (++calls == 2) throw ChunkRefused{calls};
  };
  const std::uint64_t size = 4 * ReadChunkBytes;
  try {
    HttpGetFrom(target.host, target.port, TransferDeadlineSeconds, test::GeneratedBodyPath(size), size,
                std::stop_token{}, onChunk);
    ADD_FAILURE() << "returned normally";
  } catch (const ChunkRefused& refused) {
    EXPECT_EQ(refused.blocksSeen, 2);
  }
  EXPECT_EQ(calls, 2);
}

TEST(HttpGet, CallbackStandardExceptionKeepsItsTypeAndText) {
  const Target target = TargetOf(Server::Trusted);
  const ChunkCallback onChunk = [](const std::uint8_t*, std::uint32_t) {
    throw std::filesystem::filesystem_error("disk full", std::make_error_code(std::errc::no_space_on_device));
  };
  try {
    HttpGetFrom(target.host, target.port, TransferDeadlineSeconds, test::GeneratedBodyPath(100), 100,
                std::stop_token{}, onChunk);
    ADD_FAILURE() << "returned normally";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_space_on_device));
    EXPECT_NE(std::string(error.what()).find("disk full"), std::string::npos);
  }
}

}  // namespace
}  // namespace vemo
