// The user's whole state (files below C:\users, HKEY_CURRENT_USER) as
// comparable lines, links made as a user or Wine makes them, and the fixtures
// that start the real setup and the real Uninstall.exe from a user with
// nothing of k-nolva installed.
#pragma once

#include "common/known_folders.h"
#include "common/shell_link.h"
#include "common/unique_handles.h"
#include "dialog_driver.h"
#include "expected_words.h"
#include "install/install.h"
#include "test_support.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <functional>
#include <map>

inline const wchar_t UninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k-nolva";
inline const wchar_t ProtocolKey[] = L"Software\\Classes\\knolva";

inline std::wstring inQuotes(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

// What an install or an uninstall can change, as comparable lines: every
// folder and file below C:\users with its size and a digest of its bytes,
// every key and value of HKEY_CURRENT_USER with its data.
using Snapshot = std::map<std::wstring, std::wstring>;

inline bool isTempCopy(const std::wstring& name) {
  std::wstring lower = name;
  for (wchar_t& c : lower)
    c = static_cast<wchar_t>(std::towlower(c));
  return lower.starts_with(L"k-nolva-uninstall-") && lower.ends_with(L".exe");
}

// A digest of the file's bytes, so a file rewritten with other bytes of the
// same size still shows; "held" when it cannot be read.
inline std::wstring contentDigest(const std::wstring& path) {
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  if (!file.valid())
    return L"held";
  std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
  std::vector<std::uint8_t> block(1 << 16);
  DWORD read = 0;
  while (ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &read, nullptr) &&
         read > 0)
    for (DWORD i = 0; i < read; ++i)
      hash = (hash ^ block[i]) * 0x100000001b3ull;
  return std::to_wstring(hash);
}

// A folder this test process made for itself with uniqueTempDir: the
// setups it built, its markers and its outside targets are not the user's.
inline bool isTestScratch(const std::wstring& path) {
  const std::wstring temp = tempFolder();
  if (!path.starts_with(temp) || path.find(L'\\', temp.size()) != std::wstring::npos)
    return false;
  const std::wstring mark = L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  const std::size_t at = path.rfind(mark);
  return at != std::wstring::npos && at + mark.size() < path.size() &&
         path.find_first_not_of(L"0123456789", at + mark.size()) == std::wstring::npos;
}

inline void addFiles(const std::wstring& dir, Snapshot& out) {
  WIN32_FIND_DATAW entry;
  const UniqueFind search(FindFirstFileW((dir + L"\\*").c_str(), &entry));
  if (!search.valid())
    return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..")
      continue;
    const std::wstring path = dir + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (isTestScratch(path))
        continue;
      out[L"dir  " + path] = L"";
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        addFiles(path, out);
    } else if (!isTempCopy(name)) { // until the next setup run deletes them
      const std::uint64_t size = (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
      out[L"file " + path] = std::to_wstring(size) + L" " + contentDigest(path);
    }
  } while (FindNextFileW(search.get(), &entry));
}

// Keys Wine itself writes while programs run.
inline bool isWineBookkeeping(const std::wstring& key) {
  return key.starts_with(L"Software\\Wine");
}

inline void addKeys(HKEY parent, const std::wstring& path, Snapshot& out) {
  if (isWineBookkeeping(path))
    return;
  UniqueRegKey key;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return;
  out[L"key  " + path] = L"";
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = std::size(name);
    DWORD type = 0;
    BYTE data[65536];
    DWORD dataSize = sizeof data;
    if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, data, &dataSize) !=
        ERROR_SUCCESS)
      break;
    std::wstring value = std::to_wstring(type) + L":";
    for (DWORD b = 0; b < dataSize; ++b)
      value += L"0123456789abcdef"[data[b] >> 4], value += L"0123456789abcdef"[data[b] & 15];
    out[L"value " + path + L" [" + name + L"]"] = value;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = std::size(name);
    if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    addKeys(parent, path.empty() ? name : path + L"\\" + name, out);
  }
}

inline Snapshot snapshot() {
  Snapshot out;
  addFiles(L"C:\\users", out);
  addKeys(HKEY_CURRENT_USER, L"", out);
  return out;
}

// Every line that differs, one per line, for the failure message.
inline std::string differences(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [what, value] : before) {
    const auto found = after.find(what);
    if (found == after.end())
      out += "gone:    " + utf8(what) + "\n";
    else if (found->second != value)
      out += "changed: " + utf8(what) + "\n";
  }
  for (const auto& [what, value] : after)
    if (!before.contains(what))
      out += "new:     " + utf8(what) + "\n";
  return out;
}

// Wine's own name of a Windows path on the Unix side.
inline std::wstring unixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix)
    return {};
  struct UnixNameTraits { // Wine gives the name from the process heap
    using Type = char*;
    static Type invalid() noexcept { return nullptr; }
    static void close(Type p) noexcept { (void)HeapFree(GetProcessHeap(), 0, p); }
  };
  const UniqueResource<UnixNameTraits> name(toUnix(path.c_str()));
  if (!name.valid())
    return {};
  return wide(name.get());
}

// Runs a Unix command line, which Wine starts without a process handle to
// wait on, and waits until `done` holds.
inline void runUnix(const std::wstring& commandLine, bool (*done)(const std::wstring&),
                    const std::wstring& path) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring line = commandLine;
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  const UniqueHandle process(started.hProcess), thread(started.hThread);
  for (int waited = 0; !done(path) && waited < 20000; waited += 50)
    Sleep(50);
  ASSERT_TRUE(done(path)) << utf8(commandLine);
}

// A Unix symbolic link, which Wine shows as one: its own CreateSymbolicLinkW
// makes nothing.
inline void makeUnixSymlink(const std::wstring& target, const std::wstring& link) {
  const std::wstring from = unixPath(target), to = unixPath(link);
  ASSERT_FALSE(from.empty());
  ASSERT_FALSE(to.empty());
  runUnix(L"/bin/ln -s " + inQuotes(from) + L" " + inQuotes(to), fileExists, link);
}

// Wine cannot delete a link to a folder that is not empty.
inline void removeUnixSymlink(const std::wstring& link) {
  runUnix(
      L"/bin/rm -f " + inQuotes(unixPath(link)),
      [](const std::wstring& path) { return !fileExists(path); }, link);
}

inline bool isLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline void deleteKey(const wchar_t* key) {
  RegDeleteTreeW(HKEY_CURRENT_USER, key);
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

class Uninstall : public ::testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setup_ = standinSetup(); // the real uninstaller, whatever payload the build carries
    built_ = harnessPath("KNOLVA_UNINSTALLER_EXE");
    installDir_ = expectedInstallDir();
    uninstaller_ = installDir_ + L"\\Uninstall.exe";
    exe_ = installDir_ + L"\\KNolva.exe";
    startMenuLink_ =
        knownFolderPath(FOLDERID_Programs, FolderLookup::CreateMissing) + L"\\k-nolva.lnk";
    desktopLink_ =
        knownFolderPath(FOLDERID_Desktop, FolderLookup::CreateMissing) + L"\\k-nolva.lnk";
    work_ = uniqueTempDir(L"uninstall-test");
    // The tests share one prefix: each starts with nothing installed.
    if (isLink(installDir_))
      removeUnixSymlink(installDir_);
    if (isLink(installDir_ + L"\\linked-folder"))
      removeUnixSymlink(installDir_ + L"\\linked-folder");
    // Wine shows this one as a plain file: deleting it would delete its
    // target and leave a link that no listing shows and no folder removal
    // gets past.
    if (fileExists(installDir_ + L"\\linked-file.txt"))
      removeUnixSymlink(installDir_ + L"\\linked-file.txt");
    removeTree(installDir_);
    deleteKey(UninstallKey);
    deleteKey(ProtocolKey);
    DeleteFileW(startMenuLink_.c_str());
    DeleteFileW(desktopLink_.c_str());
    // As in a fresh prefix: the setup makes these when they are missing.
    RemoveDirectoryW(installDir_.substr(0, installDir_.rfind(L'\\')).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes");
  }

  void install() { ASSERT_EQ(runAndWait(inQuotes(setup_) + L" /S"), 0u); }

  // Every piece of the install is there.
  void expectInstalled() {
    EXPECT_TRUE(fileExists(exe_));
    EXPECT_TRUE(fileExists(uninstaller_));
    EXPECT_TRUE(hkcuKeyExists(UninstallKey));
    EXPECT_TRUE(hkcuKeyExists(ProtocolKey));
    EXPECT_EQ(linkTarget(startMenuLink_), exe_);
    EXPECT_EQ(linkTarget(desktopLink_), exe_);
  }

  std::wstring setup_, built_, installDir_, uninstaller_, exe_, startMenuLink_, desktopLink_, work_;
};

inline constexpr int RemoveButton = 100;

// Without "/S", as Windows' list of programs starts it: the user is asked.
class UninstallDialog : public Uninstall {
protected:
  void SetUp() override {
    SKIP_WITHOUT_DESKTOP();
    Uninstall::SetUp();
  }
  HWND start(const std::wstring& commandLine) {
    process_.reset(startProcess(commandLine));
    HWND dialog = waitForDialog(say(said::UninstallTitle), process_.get());
    EXPECT_NE(dialog, nullptr) << "no dialog titled " << utf8(say(said::UninstallTitle));
    return dialog;
  }

  DWORD exitCode() {
    if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 99);
      ADD_FAILURE() << "the uninstaller did not end";
      return 99;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  HWND startConfirmed() {
    HWND dialog = start(inQuotes(uninstaller_));
    const DialogPage page = readPage(dialog);
    EXPECT_EQ(page.instruction, say(said::RemoveQuestion));
    EXPECT_EQ(page.content, say(said::BeforeRemovedFolder) + installDir_);
    EXPECT_NE(page.icon, nullptr);
    EXPECT_EQ(page.buttons.size(), 2u);
    EXPECT_NE(page.button(IDCANCEL), nullptr);
    if (const DialogButton* remove = page.button(RemoveButton))
      EXPECT_EQ(remove->text, say(said::RemoveButton));
    else
      ADD_FAILURE() << "no Remove button";
    return dialog;
  }

  UniqueHandle process_;
};
