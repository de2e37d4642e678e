// What k-nolva leaves on the account the kit runs in, found and taken away:
// only what is ours by name and place, never anything else of the user's.
#pragma once

#include <string>
#include <vector>

// The account as it was when the kit started, so what the tests make there
// can be taken back to it.
struct AccountAtStart {
  bool programsFolderExisted = false;  // %LOCALAPPDATA%\Programs
  bool uninstallParentExisted = false; // HKCU\...\CurrentVersion\Uninstall
  // Every value of the user's shell folders (name, type, data), which tests
  // point elsewhere for a while.
  struct Value {
    std::wstring key, name;
    unsigned long type = 0;
    std::vector<unsigned char> data;
  };
  std::vector<Value> shellFolders;
};

[[nodiscard]] AccountAtStart recordAccount();

// What shows k-nolva installed for real on this account: its install
// folder, its uninstall entry, its protocol, its links to the installed
// KNolva.exe, and a running k-nolva. One line each; empty when none.
[[nodiscard]] std::vector<std::wstring> installedPieces();

// Takes the account back to nothing of k-nolva: the install folder, the
// uninstall and protocol keys, the two links only while they lead to the
// installed KNolva.exe, the uninstaller's temporary copies, and the shell
// folders and the folders above ours as they were at the start. Returns what
// could not be taken away, one line each.
[[nodiscard]] std::vector<std::wstring> cleanFootprint(const AccountAtStart& start);

// Removes `path` and everything below it; a link (junction, symbolic link)
// goes itself, what it leads to is never entered.
void removeTree(const std::wstring& path);

// `path` with every short (8.3) component made long, so two spellings of
// one folder compare equal; as given when it does not exist.
[[nodiscard]] std::wstring longPath(const std::wstring& path);
