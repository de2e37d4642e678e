// The uninstall entry kept in memory while the uninstaller's own file goes,
// so that it can be put back if the install folder refuses to go; and its
// deletion, whole or not at all.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct SavedValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// The values of `key` under HKEY_CURRENT_USER. `existed` is false for a
// missing key; false when the key is there but cannot be read whole.
[[nodiscard]] bool saveUserKey(const wchar_t* key, std::vector<SavedValue>& values, bool& existed);

// Writes `values` into `key` under HKEY_CURRENT_USER, making it, with
// "DisplayName" last: until the entry is whole, the list of programs does
// not show it. True when every value is written.
[[nodiscard]] bool restoreUserKey(const wchar_t* key, const std::vector<SavedValue>& values);

// Deletes `key` under HKEY_CURRENT_USER and everything below it; true when
// it is gone.
[[nodiscard]] bool deleteUserKeyTree(const wchar_t* key);

// Deletes `key` under HKEY_CURRENT_USER, whose values were saved as `saved`,
// whole or not at all: subkeys other programs made in it go first, each with
// its tree, and then the key with its values in one operation. When it
// cannot go whole, `saved` is written back should anything of it have gone.
// True when the key is gone.
[[nodiscard]] bool deleteUserKeyWhole(const wchar_t* key, const std::vector<SavedValue>& saved);

// The entry's "InstallLocation"; empty when it cannot be read.
[[nodiscard]] std::wstring entryInstallLocation();

// Whether the install is somewhere this user's Local AppData no longer
// leads to: the entry names another folder, which is there, while the
// folder the known folder gives is not. Nothing can then prove which files
// are ours, so nothing is removed.
[[nodiscard]] bool isInstalledElsewhere(const std::wstring& installDir, bool installDirExists,
                                        const std::wstring& entryLocation,
                                        bool entryLocationExists);

// The folder the entry names when the install is there, and not where
// Local AppData now leads (isInstalledElsewhere); empty otherwise.
[[nodiscard]] std::wstring installedElsewhere(const std::wstring& installDir);

// The folder k-nolva is installed in, to show the user: `installDir`, or
// the entry's folder when the install is elsewhere.
[[nodiscard]] std::wstring installedFolder(const std::wstring& installDir);
