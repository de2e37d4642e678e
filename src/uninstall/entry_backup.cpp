#include "uninstall/entry_backup.h"

#include "common/product.h"
#include "common/registry.h"
#include "common/test_hooks.h"
#include "common/unique_handles.h"
#include "uninstall/targets.h"

namespace {

// The list of programs shows an entry only once it has this value.
constexpr wchar_t ShownByValue[] = L"DisplayName";

// Case-insensitive, without trailing backslashes: the forms the setup and a
// user write for one folder.
std::wstring_view trimmed(const std::wstring& path) {
  std::wstring_view view = path;
  while (view.size() > 3 && view.back() == L'\\')
    view.remove_suffix(1);
  return view;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  const std::wstring_view x = trimmed(a), y = trimmed(b);
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

// The platform's deletion of a tree, unless a test stands in for it. Its
// order is the platform's own: Windows takes a key's values before its
// subkeys, so a subkey that refuses leaves the key without its values.
LSTATUS deleteTree(HKEY parent, const wchar_t* subkey) {
  if (const KeyTreeDeletion deletion = hookKeyTreeDeletion())
    return deletion(parent, subkey);
  return RegDeleteTreeW(parent, subkey);
}

// The key alone, in one operation; refused while it has subkeys.
bool deleteKeyAlone(const wchar_t* key) {
  const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, key);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Every subkey of `key`, each with its tree; true when all went.
bool deleteSubkeyTrees(const wchar_t* key) {
  UniqueRegKey opened;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
    return false;
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256]; // the longest name a key may have, and its null
    DWORD length = static_cast<DWORD>(std::size(name));
    const LSTATUS status =
        RegEnumKeyExW(opened.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS)
      break;
    if (status != ERROR_SUCCESS)
      return false;
    subkeys.emplace_back(name, length);
  }
  bool deleted = true;
  for (const std::wstring& subkey : subkeys)
    deleted = deleteTree(opened.get(), subkey.c_str()) == ERROR_SUCCESS && deleted;
  return deleted;
}

} // namespace

bool deleteUserKeyTree(const wchar_t* key) {
  const LSTATUS status = deleteTree(HKEY_CURRENT_USER, key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return false;
  (void)RegDeleteKeyW(HKEY_CURRENT_USER, key); // in case the tree call left the key itself
  return !userKeyExists(key);
}

bool deleteUserKeyWhole(const wchar_t* key, const std::vector<SavedValue>& saved) {
  if (deleteKeyAlone(key) || (deleteSubkeyTrees(key) && deleteKeyAlone(key)))
    return true;
  // Listed again with "DisplayName" last, so never without its command.
  if (userKeyExists(key))
    (void)restoreUserKey(key, saved);
  return false;
}

bool saveUserKey(const wchar_t* key, std::vector<SavedValue>& values, bool& existed) {
  values.clear();
  UniqueRegKey opened;
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put());
  existed = status != ERROR_FILE_NOT_FOUND;
  if (status != ERROR_SUCCESS)
    return !existed;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = static_cast<DWORD>(std::size(name));
    SavedValue value{{}, 0, std::vector<BYTE>(65536)};
    DWORD size = static_cast<DWORD>(value.data.size());
    const LSTATUS read = RegEnumValueW(opened.get(), i, name, &nameLength, nullptr, &value.type,
                                       value.data.data(), &size);
    if (read == ERROR_NO_MORE_ITEMS)
      return true;
    if (read != ERROR_SUCCESS)
      return false;
    value.name.assign(name, nameLength);
    value.data.resize(size);
    values.push_back(std::move(value));
  }
}

bool restoreUserKey(const wchar_t* key, const std::vector<SavedValue>& values) {
  UniqueRegKey created;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, created.put(), nullptr) != ERROR_SUCCESS)
    return false;
  bool written = true;
  for (const bool shown : {false, true})
    for (const SavedValue& value : values)
      if ((value.name == ShownByValue) == shown)
        written =
            RegSetValueExW(created.get(), value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS &&
            written;
  return written;
}

std::wstring entryInstallLocation() {
  wchar_t location[4096] = {};
  DWORD bytes = sizeof location;
  if (RegGetValueW(HKEY_CURRENT_USER, UninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   location, &bytes) != ERROR_SUCCESS)
    return {};
  return location;
}

bool isInstalledElsewhere(const std::wstring& installDir, bool installDirExists,
                          const std::wstring& entryLocation, bool entryLocationExists) {
  return !installDirExists && entryLocationExists && !entryLocation.empty() &&
         !samePath(installDir, entryLocation);
}

std::wstring installedElsewhere(const std::wstring& installDir) {
  std::wstring location = entryInstallLocation();
  if (!isInstalledElsewhere(installDir, pathExists(installDir), location, pathExists(location)))
    return {};
  return location;
}

std::wstring installedFolder(const std::wstring& installDir) {
  std::wstring elsewhere = installedElsewhere(installDir);
  return elsewhere.empty() ? installDir : elsewhere;
}
