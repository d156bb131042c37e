#include "verification/install_location.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/registry.h"
#include "verification/handles.h"

namespace vemo {
namespace {

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// Everything else in this file relies on the redirection reaching
// RegGetValueW; this proves it does, on this platform, before trusting it.
TEST(InstallLocationRegistry, OverrideRedirectsRegGetValueW) {
  const std::wstring scratchPath = L"Software\\VemoTests\\probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetTickCount64());
  const std::wstring marker =
      L"Z:\\probe\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  UniqueRegKey scratch;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, scratchPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            scratch.put(), nullptr),
            ERROR_SUCCESS);
  ScopeExit cleanup([&] {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, scratchPath.c_str());
  });

  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch.get()), ERROR_SUCCESS);
  test::SetInstallLocationValue(marker);
  EXPECT_EQ(ReadInstallLocation(), marker);
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);

  // The write went below the scratch key, and the real key never saw it.
  std::vector<wchar_t> buffer(1024, L'\0');
  DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  const std::wstring keyPath(UninstallKeyPath);
  ASSERT_EQ(
      RegGetValueW(scratch.get(), keyPath.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes),
      ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buffer.data()), marker);
  EXPECT_NE(ReadInstallLocation(), marker);
}

struct RegistryCase {
  std::string name;
  std::function<void()> setup;
  std::wstring expected;
};

// Test names carry the case name, never the bytes of the case.
void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

void SetRaw(DWORD type, const std::wstring& data) {
  test::SetInstallLocationRaw(type, data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

std::wstring LongLocation(std::size_t length) { return L"C:\\" + std::wstring(length - 3, L'x'); }

std::vector<RegistryCase> RegistryCases() {
  return {
      {"NoKey", [] {}, L""},
      {"KeyWithoutValue",
       [] {
         test::SetInstallLocationValue(L"C:\\Programs\\Example");
         const std::wstring path(UninstallKeyPath);
         ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"InstallLocation"), ERROR_SUCCESS);
       },
       L""},
      {"OtherValueOnly",
       [] {
         const std::wstring path(UninstallKeyPath);
         const std::wstring name = L"Vemo";
         ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"DisplayName", REG_SZ, name.c_str(),
                                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
                   ERROR_SUCCESS);
       },
       L""},
      {"Plain", [] { test::SetInstallLocationValue(L"C:\\Programs\\Example"); }, L"C:\\Programs\\Example"},
      {"NotTrimmed", [] { test::SetInstallLocationValue(L" C:\\Programs\\Example\\ "); }, L" C:\\Programs\\Example\\ "},
      {"NotNormalised", [] { test::SetInstallLocationValue(L"c:/programs/../Example/."); },
       L"c:/programs/../Example/."},
      {"NotExpanded", [] { test::SetInstallLocationValue(L"%LOCALAPPDATA%\\Vemo"); }, L"%LOCALAPPDATA%\\Vemo"},
      {"NonAscii", [] { test::SetInstallLocationValue(L"C:\\Programme\\Vid\u00E9o \u65E5\u672C"); },
       L"C:\\Programme\\Vid\u00E9o \u65E5\u672C"},
      {"Empty", [] { test::SetInstallLocationValue(L""); }, L""},
      {"Dword",
       [] {
         const DWORD value = 0x003A0043;  // "C:" if it were read as text
         test::SetInstallLocationRaw(REG_DWORD, &value, sizeof(value));
       },
       L""},
      {"MultiSz", [] { SetRaw(REG_MULTI_SZ, std::wstring(L"C:\\A\0C:\\B\0\0", 11)); }, L""},
      {"Binary", [] { SetRaw(REG_BINARY, std::wstring(L"C:\\A\0", 5)); }, L""},
      {"EmbeddedNul", [] { SetRaw(REG_SZ, std::wstring(L"C:\\A\0C:\\B\0", 10)); }, L"C:\\A"},
      {"LeadingNul", [] { SetRaw(REG_SZ, std::wstring(L"\0C:\\A\0", 6)); }, L""},
      {"StoredWithoutTerminator", [] { SetRaw(REG_SZ, L"C:\\A"); }, L"C:\\A"},
      {"Chars32767", [] { test::SetInstallLocationValue(LongLocation(32767)); }, LongLocation(32767)},
      {"Chars32767WithoutTerminator", [] { SetRaw(REG_SZ, LongLocation(32767)); }, LongLocation(32767)},
      {"Chars32768", [] { test::SetInstallLocationValue(LongLocation(32768)); }, L""},
      // Exactly fills the buffer with no room for the terminator.
      {"Chars32768WithoutTerminator", [] { SetRaw(REG_SZ, LongLocation(32768)); }, L""},
      {"Chars40000", [] { test::SetInstallLocationValue(LongLocation(40000)); }, L""},
  };
}

class ReadInstallLocationTable : public testing::TestWithParam<RegistryCase> {};

TEST_P(ReadInstallLocationTable, GivesExactText) {
  test::ScopedHkcuOverride hkcu;
  GetParam().setup();
  const std::wstring location = ReadInstallLocation();
  EXPECT_EQ(location.size(), GetParam().expected.size());
  EXPECT_TRUE(location == GetParam().expected) << Narrow(location.substr(0, 80));
}

INSTANTIATE_TEST_SUITE_P(Values, ReadInstallLocationTable, testing::ValuesIn(RegistryCases()),
                         [](const auto& info) { return info.param.name; });

TEST(InstallLocationRegistry, ReadsAnewEachCall) {
  test::ScopedHkcuOverride hkcu;
  test::SetInstallLocationValue(L"C:\\First");
  EXPECT_EQ(ReadInstallLocation(), L"C:\\First");
  test::SetInstallLocationValue(L"C:\\Second");
  EXPECT_EQ(ReadInstallLocation(), L"C:\\Second");
  test::DeleteUninstallKey();
  EXPECT_EQ(ReadInstallLocation(), L"");
}

struct JoinCase {
  std::string name;
  std::wstring location;
  std::wstring expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

std::vector<JoinCase> JoinCases() {
  return {
      {"NoTrailingSeparator", L"C:\\Programs\\Example", L"C:\\Programs\\Example\\bin/64bit/Vemo.exe"},
      {"TrailingBackslash", L"C:\\Programs\\Example\\", L"C:\\Programs\\Example\\bin/64bit/Vemo.exe"},
      {"TrailingForwardSlash", L"C:\\Programs\\Example/", L"C:\\Programs\\Example/bin/64bit/Vemo.exe"},
      {"ForwardSlashesKept", L"C:/Programs/Example", L"C:/Programs/Example\\bin/64bit/Vemo.exe"},
      {"BareDrive", L"C:", L"C:bin/64bit/Vemo.exe"},
      {"DriveRoot", L"C:\\", L"C:\\bin/64bit/Vemo.exe"},
      {"Unc", L"\\\\server\\share\\Vemo", L"\\\\server\\share\\Vemo\\bin/64bit/Vemo.exe"},
      {"DotsKept", L"C:\\A\\..\\B\\.", L"C:\\A\\..\\B\\.\\bin/64bit/Vemo.exe"},
      {"CaseKept", L"c:\\PROGRAMS", L"c:\\PROGRAMS\\bin/64bit/Vemo.exe"},
  };
}

class InstalledExecutablePathTable : public testing::TestWithParam<JoinCase> {};

TEST_P(InstalledExecutablePathTable, JoinsByPathRules) {
  EXPECT_EQ(InstalledExecutablePath(GetParam().location).wstring(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Locations, InstalledExecutablePathTable, testing::ValuesIn(JoinCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ExecutablePath, IsThisTestExecutable) {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, buffer.data(), &length)) << GetLastError();
  const std::filesystem::path image(std::wstring(buffer.data(), length));

  const std::wstring path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  EXPECT_EQ(path.find(L'\0'), std::wstring::npos);
  EXPECT_TRUE(std::filesystem::equivalent(path, image)) << Narrow(path) << " vs " << Narrow(image.wstring());
  EXPECT_EQ(std::filesystem::path(path).filename().wstring(), L"verification_tests.exe");
}

}  // namespace
}  // namespace vemo
