// The uninstaller's removal called in this process, over a real install with
// one more entry of each kind a user's install folder can hold: what goes,
// what is left and named, and whether the uninstaller and its entry stay
// for a second run.
#include "common/install_lock.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "uninstall/entry_backup.h"
#include "uninstall/removal.h"
#include "uninstall_fixture.h"

#include <atomic>
#include <functional>
#include <memory>

namespace {

enum class Outcome {
  Removed,  // gone, and the whole install with it
  Held,     // left and named as in use; everything else gone
  LinkLeft, // left and named as a link; what it leads to untouched
};

struct Entry {
  const char* what;
  std::wstring name; // below the install folder
  Outcome outcome;
  // Makes the entry; returns what keeps it (released before the second run).
  std::function<std::shared_ptr<void>(const std::wstring& path, const std::wstring& outside)> make;
};

std::shared_ptr<void> nothingHeld() {
  return nullptr;
}

class Removal : public Uninstall {
protected:
  // One run of the removal in this process, with the lock a real run holds.
  bool remove(std::wstring& errorText) {
    const InstallLock lock;
    EXPECT_TRUE(lock.held());
    std::atomic<std::int32_t> progress{0};
    const bool removed = removeInstallation(progress, errorText);
    EXPECT_EQ(progress.load(), 100);
    return removed;
  }
};

// A name below the install folder, in `folder`, that makes the whole path
// `length` characters long.
std::wstring nameForPathOf(const std::wstring& installDir, const std::wstring& folder,
                           std::size_t length) {
  const std::size_t used = installDir.size() + 1 + folder.size() + 1;
  return folder + L"\\" + std::wstring(length - used, L'n');
}

TEST_F(Removal, EachKindOfEntryInTheInstallFolder) {
  // Wine names no object whose full path is 264 characters or more the way
  // it names the others; the setup writes such paths all the same.
  const std::wstring longFolder = nameForPathOf(installDir_, L"deep", 264);
  const Entry entries[] = {
      {"a plain file", L"cache\\state.bin", Outcome::Removed,
       [](const std::wstring& path, const std::wstring&) {
         SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
         writeFileBytes(path, bytesOf("made by k-nolva"));
         return nothingHeld();
       }},
      {"a read-only file", L"settings.local.ini", Outcome::Removed,
       [](const std::wstring& path, const std::wstring&) {
         writeFileBytes(path, bytesOf("[settings]"));
         EXPECT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
         return nothingHeld();
       }},
      {"a file held open by a program", L"lib\\held.dll", Outcome::Held,
       [](const std::wstring& path, const std::wstring&) {
         writeFileBytes(path, bytesOf("in use"));
         // As a program holds its open files: no one may delete it meanwhile.
         auto held = std::make_shared<UniqueFile>(CreateFileW(
             path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
         EXPECT_TRUE(held->valid());
         return std::shared_ptr<void>(held);
       }},
      {"a file whose path is 264 characters", nameForPathOf(installDir_, L"long", 264),
       Outcome::Removed,
       [](const std::wstring& path, const std::wstring&) {
         SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
         writeFileBytes(path, bytesOf("long"));
         return nothingHeld();
       }},
      {"a file in a folder whose path is 264 characters", longFolder + L"\\inside.txt",
       Outcome::Removed,
       [](const std::wstring& path, const std::wstring&) {
         const std::wstring folder = path.substr(0, path.rfind(L'\\'));
         SHCreateDirectoryExW(nullptr, folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
         EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
         writeFileBytes(path, bytesOf("deep"));
         return nothingHeld();
       }},
      {"a folder tree of the user's", L"plugins\\mine\\deeper", Outcome::Removed,
       [](const std::wstring& path, const std::wstring&) {
         SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
         writeFileBytes(path + L"\\a.txt", bytesOf("a"));
         writeFileBytes(path + L"\\..\\b.txt", bytesOf("b"));
         return nothingHeld();
       }},
      // Wine deletes what a link leads to by every road that would delete the
      // link (Lifecycle.WineLinksDeletedByAnyRoadTakeTheirTarget), so both
      // kinds are left and named.
      {"a link to a folder outside", L"linked-folder", Outcome::LinkLeft,
       [](const std::wstring& path, const std::wstring& outside) {
         makeUnixSymlink(outside, path);
         return nothingHeld();
       }},
      {"a link to a file outside", L"docs\\linked.txt", Outcome::LinkLeft,
       [](const std::wstring& path, const std::wstring& outside) {
         makeUnixSymlink(outside + L"\\precious.txt", path);
         return nothingHeld();
       }},
      // Named some other way, a link with a long path must still be found out.
      {"a link whose path is 264 characters to a file outside",
       nameForPathOf(installDir_, L"docs", 264), Outcome::LinkLeft,
       [](const std::wstring& path, const std::wstring& outside) {
         SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
         makeUnixSymlink(outside + L"\\precious.txt", path);
         return nothingHeld();
       }},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.what);
    const Snapshot before = snapshot();
    install();
    const std::wstring outside = uniqueTempDir(L"outside");
    writeFileBytes(outside + L"\\precious.txt", bytesOf("the user's"));
    const std::wstring path = installDir_ + L"\\" + entry.name;
    std::shared_ptr<void> keeper = entry.make(path, outside);

    std::wstring errorText;
    const bool removed = remove(errorText);
    EXPECT_EQ(removed, entry.outcome == Outcome::Removed) << utf8(errorText);
    EXPECT_EQ(fileExists(path), entry.outcome != Outcome::Removed);
    // Whatever is left, the rest goes: the program, the links, the protocol.
    EXPECT_FALSE(fileExists(exe_));
    EXPECT_FALSE(fileExists(startMenuLink_));
    EXPECT_FALSE(fileExists(desktopLink_));
    EXPECT_FALSE(hkcuKeyExists(ProtocolKey));
    // The uninstaller and its entry go last, and only with everything else.
    EXPECT_EQ(fileExists(uninstaller_), !removed);
    EXPECT_EQ(hkcuKeyExists(UninstallKey), !removed);
    EXPECT_EQ(readFileBytes(outside + L"\\precious.txt"), bytesOf("the user's"));
    switch (entry.outcome) {
    case Outcome::Removed:
      EXPECT_EQ(errorText, L"");
      EXPECT_EQ(differences(before, snapshot()), "");
      break;
    case Outcome::Held:
      EXPECT_EQ(errorText, say(said::LeftBehind) + path);
      break;
    case Outcome::LinkLeft:
      EXPECT_EQ(errorText, say(said::LinksLeft) + path);
      break;
    }

    // Once the program lets go and the user deletes the link, a second run
    // finishes.
    keeper.reset();
    if (entry.outcome == Outcome::LinkLeft)
      removeUnixSymlink(path);
    errorText.clear();
    EXPECT_TRUE(remove(errorText)) << utf8(errorText);
    EXPECT_EQ(differences(before, snapshot()), "");
    removeTree(outside);
  }
}

constexpr wchar_t KeptSubkey[] = L"Kept by another program";

// A tree deletion in Windows' own order: a key's values, then its subkeys,
// then the key. The subkey KeptSubkey refuses to go, as one that another
// program made with rights of its own does on Windows (Wine refuses no
// deletion for rights).
long deleteTreeValuesFirst(void* parent, const wchar_t* subkey) {
  UniqueRegKey key;
  if (const LSTATUS opened =
          RegOpenKeyExW(static_cast<HKEY>(parent), subkey, 0, KEY_ALL_ACCESS, key.put());
      opened != ERROR_SUCCESS)
    return opened;
  wchar_t name[16384];
  for (DWORD length = 16384; RegEnumValueW(key.get(), 0, name, &length, nullptr, nullptr, nullptr,
                                           nullptr) == ERROR_SUCCESS;
       length = 16384)
    RegDeleteValueW(key.get(), name);
  for (DWORD length = 256; RegEnumKeyExW(key.get(), 0, name, &length, nullptr, nullptr, nullptr,
                                         nullptr) == ERROR_SUCCESS;
       length = 256)
    if (const long deleted = deleteTreeValuesFirst(key.get(), name); deleted != ERROR_SUCCESS)
      return deleted;
  if (std::wstring_view(subkey) == KeptSubkey)
    return ERROR_ACCESS_DENIED;
  return RegDeleteKeyW(static_cast<HKEY>(parent), subkey);
}

// Every value of the uninstall entry, as comparable text; empty when the key
// is gone.
std::wstring entryValues() {
  std::vector<SavedValue> values;
  bool existed = false;
  EXPECT_TRUE(saveUserKey(UninstallKey, values, existed));
  std::wstring text;
  for (const SavedValue& value : values)
    text += value.name + L"=" + std::to_wstring(value.type) + L":" +
            std::wstring(value.data.begin(), value.data.end()) + L"\n";
  return text;
}

// Another program's subkey in the entry that cannot go: the entry stays
// whole, listed with its command, and the uninstaller with it, so a second
// run finishes once the subkey can go.
TEST_F(Removal, AnEntryThatCannotGoWholeStaysWhole) {
  install();
  const std::wstring kept = std::wstring(UninstallKey) + L"\\" + KeptSubkey;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kept.c_str(), L"Note", REG_SZ, L"theirs",
                            sizeof L"theirs"),
            ERROR_SUCCESS);
  const std::wstring entry = entryValues();
  ASSERT_NE(entry.find(L"UninstallString="), std::wstring::npos);
  setKeyTreeDeletionForTesting(deleteTreeValuesFirst);

  std::wstring errorText;
  EXPECT_FALSE(remove(errorText));
  setKeyTreeDeletionForTesting(nullptr);
  if (hkcuKeyExists(UninstallKey)) { // or gone whole
    EXPECT_EQ(entryValues(), entry);
  }
  EXPECT_TRUE(fileExists(uninstaller_));
  EXPECT_EQ(errorText, say(said::LeftBehind) + std::wstring(L"HKEY_CURRENT_USER\\") + UninstallKey);

  EXPECT_TRUE(remove(errorText)) << utf8(errorText);
  EXPECT_FALSE(hkcuKeyExists(UninstallKey));
  EXPECT_FALSE(fileExists(installDir_));
}

} // namespace
