// The helper's pure decisions: reading the parent process id argument, the
// sidecar size rule and the two command lines it starts programs with. No OS
// calls, so this also builds natively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verification/hand_off.h"

namespace vemo {

// wcstoul's rules in base 10: leading white space and one sign are taken,
// values above 4294967295 saturate to it, and nothing may follow the digits.
//   L"42", L" 42", L"+42"  -> 42
//   L"4294967296"          -> 4294967295
//   L"", L"0", L"12a", L"12 ", L"0x1A" -> nothing
std::optional<std::uint32_t> ParseParentProcessId(const wchar_t* text);

// A sidecar larger than the largest manifest is refused before it is read.
bool SidecarSizeAcceptable(std::uintmax_t size);

// Inno Setup's switches for an unattended run that closes the application
// instead of asking, never reboots, and shows no message boxes.
inline constexpr std::wstring_view InstallerSilentSwitches =
    L"/SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /DIR=";

//   "C:\c\Vemo-update-7.exe" /SP- ... /DIR="C:\Vemo" /LOG="C:\c\Vemo-update-7.exe.log"
std::wstring InstallerCommandLine(std::wstring_view installerPath, std::wstring_view installLocation);

//   "C:\Vemo\bin/64bit/Vemo.exe"   (no arguments)
std::wstring RelaunchCommandLine(std::wstring_view executablePath);

inline constexpr std::wstring_view FailureWarningText =
    L"The update could not be completed. Your clips and settings were not removed. Vemo will reopen; retry the "
    L"update or use the website installer.";
inline constexpr std::wstring_view FailureWarningCaption = L"Vemo update";

}  // namespace vemo
