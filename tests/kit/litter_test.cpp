// For the kit's own test (kit_test.sh litter), never part of the kit: the
// first test leaves an install, a running k-nolva, the uninstaller's copies
// and a moved shell folder behind, makes things of the user's own, and
// fails; the second, run by the kit as the next group, finds nothing of
// k-nolva and every thing of the user's as it was.
#include "common/known_folders.h"
#include "common/product.h"
#include "common/unique_handles.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

constexpr wchar_t ShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring shellFolder(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  (void)RegGetValueW(HKEY_CURRENT_USER, ShellFolders, name, RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                     value, &size);
  return value;
}

std::wstring notesFile() {
  return harnessPath("KNOLVA_LITTER_NOTES");
}

std::wstring usersLink() {
  return knownFolderPath(FOLDERID_Desktop, FolderLookup::CreateMissing) + L"\\" + ShortcutFileName;
}

std::wstring usersProgram() {
  return knownFolderPath(FOLDERID_LocalAppData, FolderLookup::CreateMissing) +
         L"\\Programs\\Other App\\other.exe";
}

TEST(Litter, LeavesEverythingBehindAndFails) {
  // The user's own: another program, and (below) a k-nolva.lnk that leads to it.
  const std::wstring other = usersProgram();
  CreateDirectoryW(other.substr(0, other.rfind(L"\\Other App")).c_str(), nullptr);
  CreateDirectoryW(other.substr(0, other.rfind(L'\\')).c_str(), nullptr);
  writeFileBytes(other, bytesOf("another program"));
  writeFileBytes(notesFile(), bytesOf(utf8(shellFolder(L"My Music"))));

  ASSERT_EQ(runAndWait(L"\"" + harnessPath("KNOLVA_SETUP_EXE") + L"\" /S"), 0u);
  // Over the one the install made: from now on it leads elsewhere.
  {
    const ComApartment apartment;
    writeLink(usersLink(), other);
  }
  (void)startProcess(L"\"" + expectedInstallDir() + L"\\KNolva.exe\" --exit-after 600000");
  writeFileBytes(tempFolder() + L"k-nolva-uninstall-litter.exe", bytesOf("copy"));
  const std::wstring hidden = knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs) +
                              L"\\k-nolva-uninstall-litter.exe";
  writeFileBytes(hidden, bytesOf("copy"));
  SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  RegSetKeyValueW(HKEY_CURRENT_USER, ShellFolders, L"My Music", REG_EXPAND_SZ, L"C:\\nowhere",
                  sizeof L"C:\\nowhere");
  FAIL() << "stops here on purpose, leaving all of it behind";
}

TEST(Litter, FindsNothingOfOursAndTheUsersThingsAsTheyWere) {
  const std::wstring dir = expectedInstallDir();
  EXPECT_FALSE(fileExists(dir)) << utf8(dir);
  EXPECT_FALSE(hkcuKeyExists(UninstallKey));
  EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
  EXPECT_FALSE(fileExists(knownFolderPath(FOLDERID_Programs, FolderLookup::AsIs) + L"\\" +
                          ShortcutFileName));
  EXPECT_FALSE(UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, SingleInstanceMutexName)).valid())
      << "k-nolva still runs";
  EXPECT_FALSE(fileExists(knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs) +
                          L"\\k-nolva-uninstall-litter.exe"));
  const Bytes before = readFileBytes(notesFile());
  EXPECT_EQ(utf8(shellFolder(L"My Music")), std::string(before.begin(), before.end()));
  EXPECT_TRUE(fileExists(usersLink()));
  EXPECT_TRUE(fileExists(usersProgram()));
}

} // namespace
