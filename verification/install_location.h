// Where the application is installed (the installer's per-user uninstall
// key) and which executable is running.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vemo {

// Below HKEY_CURRENT_USER; written by the application's Inno Setup installer.
inline constexpr std::wstring_view UninstallKeyPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7C1E3B90-5A6F-4D28-9E47-2B8F0A1D6C35}_is1";
inline constexpr std::wstring_view InstallLocationValueName = L"InstallLocation";

// Kept with its forward slashes; compare joined paths by file identity
// (IsSameFile), never as text.
inline constexpr std::wstring_view AppRelativePath = L"bin/64bit/Vemo.exe";

// Empty means "not installed" (or unreadable, which callers treat the same).
std::wstring ReadInstallLocation();

// The running executable's full path, or empty when it cannot be had whole.
std::wstring ExecutablePath();

// The install location joined with AppRelativePath: a backslash is inserted
// unless the location already ends in a separator (or is a bare drive).
//   C:\Programs\Example   -> C:\Programs\Example\bin/64bit/Vemo.exe
//   C:\Programs\Example\  -> C:\Programs\Example\bin/64bit/Vemo.exe
std::filesystem::path InstalledExecutablePath(const std::wstring& installLocation);

}  // namespace vemo
