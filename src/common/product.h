// The product constants, fixed at build time.
#pragma once

#include "knolva_version.h" // generated from the build setting KNOLVA_VERSION

inline constexpr wchar_t ProductName[] = L"k-nolva";
inline constexpr wchar_t ProductVersion[] = L"" KNOLVA_VERSION_TEXT;
inline constexpr wchar_t MainExecutableName[] = L"KNolva.exe";
inline constexpr wchar_t UninstallerName[] = L"Uninstall.exe";
inline constexpr wchar_t InstallDirSuffix[] = L"\\Programs\\k-nolva";
inline constexpr wchar_t SingleInstanceMutexName[] = L"k-nolva-single-instance";
inline constexpr wchar_t MainWindowClass[] = L"KNolvaMain";
inline constexpr wchar_t UninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
inline constexpr wchar_t ProtocolKey[] = L"Software\\Classes\\knolva";
inline constexpr wchar_t ProtocolCommandKey[] = L"Software\\Classes\\knolva\\shell\\open\\command";
inline constexpr wchar_t ShortcutFileName[] = L"k-nolva.lnk";
inline constexpr wchar_t LeftoverUninstallerPattern[] = L"k-nolva-uninstall-*.exe";
