#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "restart_text.h"
#include "support/signing.h"

namespace vemo {
namespace {

TEST(ReadyEventName, PrefixProcessIdDotTicks) {
  EXPECT_EQ(ReadyEventName(812, 977), L"Local\\Vemo.Update.Ready.812.977");
  EXPECT_EQ(ReadyEventName(4294967295u, 18446744073709551615ull),
            L"Local\\Vemo.Update.Ready.4294967295.18446744073709551615");
}

TEST(HelperCommandLine, FourArgumentsAllButTheProcessIdQuoted) {
  EXPECT_EQ(HelperCommandLine(L"C:\\Cache dir\\VemoUpdater-5.exe", 812, L"Local\\Vemo.Update.Ready.812.977",
                              L"C:\\Cache dir\\Vemo-update-4.exe"),
            L"\"C:\\Cache dir\\VemoUpdater-5.exe\" 812 \"Local\\Vemo.Update.Ready.812.977\" "
            L"\"C:\\Cache dir\\Vemo-update-4.exe\"");
}

TEST(SidecarText, RebuildsTheReceivedManifest) {
  const std::uint64_t now = test::NowSeconds();
  const std::string text = test::SignedManifest(test::ManifestFields{});
  const auto manifest = ParseUpdateManifest(text, now);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(SidecarText(*manifest), text);
}

struct RequestPathCase {
  const char* name;
  std::string url;
  std::wstring path;
};

void PrintTo(const RequestPathCase& c, std::ostream* os) { *os << c.name; }

class InstallerRequestPathTest : public ::testing::TestWithParam<RequestPathCase> {};

TEST_P(InstallerRequestPathTest, DropsTheOrigin) {
  EXPECT_EQ(InstallerRequestPath(GetParam().url), GetParam().path);
}

const RequestPathCase RequestPathCases[] = {
    {"Installer", std::string(UpdateOrigin) + "/Vemo-2.0.3-win64-setup.exe", L"/Vemo-2.0.3-win64-setup.exe"},
    {"OriginAlone", std::string(UpdateOrigin), L""},
    // Widened byte by byte, never decoded.
    {"HighBytesWidened", std::string(UpdateOrigin) + "/\xC3\xA9", std::wstring{L'/', L'\u00C3', L'\u00A9'}},
};

INSTANTIATE_TEST_SUITE_P(Urls, InstallerRequestPathTest, ::testing::ValuesIn(RequestPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstallerRequestPath, ShorterThanTheOriginIsOutOfRange) {
  EXPECT_THROW(InstallerRequestPath(std::string(UpdateOrigin).substr(1)), std::out_of_range);
}

}  // namespace
}  // namespace vemo
