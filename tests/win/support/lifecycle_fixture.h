// A real-shaped k-nolva for a user whose machine already holds other
// programs: the life-cycle tests' fixture, which compares the user's files
// and HKEY_CURRENT_USER with their state before the install.
#pragma once

#include "common/known_folders.h"
#include "package/lzms.h"
#include "package/package.h"
#include "uninstall_fixture.h"

#include <stdexcept>

inline void setString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// What a user who has used Windows for a while has: other per-user programs
// with their uninstall entries, protocols and file classes, folders under
// Programs, and links in the Start menu and on the desktop.
inline void populateLikeARealUser() {
  const std::wstring programs = expectedInstallDir().substr(0, expectedInstallDir().rfind(L'\\'));
  const std::wstring other = programs + L"\\Other App";
  CreateDirectoryW(programs.c_str(), nullptr);
  CreateDirectoryW(other.c_str(), nullptr);
  writeFileBytes(other + L"\\other.exe", bytesOf("another program"));
  writeFileBytes(other + L"\\uninstall.exe", bytesOf("its uninstaller"));
  const std::wstring entries = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  setString(entries + L"Other App", L"DisplayName", L"Other App");
  setString(entries + L"Other App", L"UninstallString", inQuotes(other + L"\\uninstall.exe"));
  setString(entries + L"{6F1C2D3E-0000-4000-8000-000000000001}", L"DisplayName", L"Tool");
  setString(L"Software\\Classes\\otherapp", L"", L"URL:Other App");
  setString(L"Software\\Classes\\otherapp", L"URL Protocol", L"");
  setString(L"Software\\Classes\\otherapp\\shell\\open\\command", L"",
            inQuotes(other + L"\\other.exe") + L" \"%1\"");
  setString(L"Software\\Classes\\.otherdoc", L"", L"OtherApp.Document");
  setString(L"Software\\Classes\\OtherApp.Document", L"", L"Other App document");
  writeLink(knownFolderPath(FOLDERID_Programs, FolderLookup::CreateMissing) + L"\\Other App.lnk",
            other + L"\\other.exe");
  writeLink(knownFolderPath(FOLDERID_Desktop, FolderLookup::CreateMissing) + L"\\Other App.lnk",
            other + L"\\other.exe");
}

struct PackageFile {
  std::wstring path; // relative, backslashes
  Bytes data;
};

// The files of an LZMS package, decoded here with the setup's own code.
inline std::vector<PackageFile> packageFiles(const Bytes& payload) {
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(payload, header))
    throw std::runtime_error("not an LZMS buffer");
  Bytes container(static_cast<std::size_t>(header.totalSize));
  std::vector<PackageEntry> entries;
  std::uint64_t offset = 0, total = 0;
  if (!decompressLzmsBuffer(payload, container) || !parsePackage(container, entries, offset, total))
    throw std::runtime_error("not a package");
  std::vector<PackageFile> files;
  for (const PackageEntry& entry : entries) {
    const auto begin = container.begin() + static_cast<std::ptrdiff_t>(offset);
    files.push_back({entry.path, Bytes(begin, begin + static_cast<std::ptrdiff_t>(entry.size))});
    offset += entry.size;
  }
  return files;
}

inline Bytes packageOf(const std::vector<TestFile>& files) {
  return storedLzmsBuffer(makeContainer(files));
}

class Lifecycle : public UninstallDialog {
protected:
  void SetUp() override {
    UninstallDialog::SetUp();
    populateLikeARealUser();
    if (!HasFatalFailure())
      before_ = snapshot();
  }

  // Empty when every file of `files` is installed byte for byte, with the
  // entry, the protocol and the Start-menu link; else what is wrong.
  std::string wrongInInstall(const std::vector<PackageFile>& files) {
    std::string wrong;
    for (const PackageFile& file : files) {
      const std::wstring path = installDir_ + L"\\" + file.path;
      if (!fileExists(path))
        wrong += "missing " + utf8(path) + "\n";
      else if (readFileBytes(path) != file.data)
        wrong += "differs " + utf8(path) + "\n";
    }
    if (!hkcuKeyExists(UninstallKey))
      wrong += "no uninstall entry\n";
    if (!hkcuKeyExists(ProtocolKey))
      wrong += "no protocol\n";
    if (linkTarget(startMenuLink_) != exe_)
      wrong += "no Start-menu link\n";
    return wrong;
  }

  std::string wrongInInstall() { return wrongInInstall(standinFiles()); }

  const std::vector<PackageFile>& standinFiles() {
    static const std::vector<PackageFile> files =
        packageFiles(readFileBytes(harnessPath("KNOLVA_STANDIN_PACKAGE")));
    return files;
  }

  // The command line the list of programs runs for a silent removal.
  std::wstring quietUninstallString() {
    wchar_t quiet[1024] = {};
    DWORD bytes = sizeof quiet;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, UninstallKey, L"QuietUninstallString", RRF_RT_REG_SZ,
                           nullptr, quiet, &bytes),
              ERROR_SUCCESS);
    return quiet;
  }

  std::string changedSinceStart() { return differences(before_, snapshot()); }

  Snapshot before_;
};
