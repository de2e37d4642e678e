#include "footprint.h"

#include "common/known_folders.h"
#include "common/product.h"
#include "common/shell_link.h"
#include "common/unique_handles.h"

#include <shlobj.h>
#include <windows.h>

namespace {

constexpr wchar_t UninstallParentKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* ShellFolderKeys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};

bool exists(const std::wstring& path) {
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool keyExists(const wchar_t* key) {
  UniqueRegKey opened;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

std::wstring programsFolder() {
  const std::wstring local = knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs);
  return local.empty() ? local : local + L"\\Programs";
}

// Our links: k-nolva.lnk in the Start menu and on the desktop, while each
// leads to the installed KNolva.exe. Any other k-nolva.lnk is the user's.
std::vector<std::wstring> ourLinks() {
  const std::wstring dir = existingInstallDir();
  if (dir.empty())
    return {};
  const std::wstring exe = longPath(dir + L"\\" + MainExecutableName);
  std::vector<std::wstring> links;
  for (REFKNOWNFOLDERID folder : {FOLDERID_Programs, FOLDERID_Desktop}) {
    const std::wstring link = shortcutPathIn(folder, FolderLookup::AsIs);
    if (exists(link) && CompareStringOrdinal(longPath(linkTarget(link)).c_str(), -1, exe.c_str(),
                                             -1, TRUE) == CSTR_EQUAL)
      links.push_back(link);
  }
  return links;
}

// The uninstaller's copies: in the temp folder, and hidden in Local AppData.
std::vector<std::wstring> temporaryCopies() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::vector<std::wstring> folders = {std::wstring(temp, length)};
  const std::wstring local = knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs);
  if (!local.empty())
    folders.push_back(local + L"\\");
  std::vector<std::wstring> copies;
  for (const std::wstring& folder : folders) {
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((folder + LeftoverUninstallerPattern).c_str(), &found));
    for (bool more = find.valid(); more; more = FindNextFileW(find.get(), &found))
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        copies.push_back(folder + found.cFileName);
  }
  return copies;
}

bool deleteFile(const std::wstring& path) {
  (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != 0;
}

} // namespace

void removeTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    (void)deleteFile(path);
    return;
  }
  (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((path + L"\\*").c_str(), &found));
    for (bool more = find.valid(); more; more = FindNextFileW(find.get(), &found)) {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..")
        removeTree(path + L"\\" + name);
    }
  }
  (void)RemoveDirectoryW(path.c_str());
}

namespace {

bool keyIsEmpty(const wchar_t* key) {
  UniqueRegKey opened;
  DWORD subkeys = 0, values = 0;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS &&
         RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                          &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

std::vector<AccountAtStart::Value> valuesOf(const wchar_t* key) {
  std::vector<AccountAtStart::Value> values;
  UniqueRegKey opened;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
    return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = 16384, type = 0, size = 0;
    if (RegEnumValueW(opened.get(), i, name, &nameLength, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      break;
    AccountAtStart::Value value{key, std::wstring(name, nameLength), type,
                                std::vector<unsigned char>(size)};
    nameLength = 16384;
    if (RegEnumValueW(opened.get(), i, name, &nameLength, nullptr, &type, value.data.data(),
                      &size) == ERROR_SUCCESS)
      values.push_back(std::move(value));
  }
  return values;
}

// Puts back every shell folder value a test changed, added or deleted.
void restoreShellFolders(const AccountAtStart& start) {
  for (const wchar_t* key : ShellFolderKeys) {
    for (const AccountAtStart::Value& now : valuesOf(key)) {
      bool kept = false;
      for (const AccountAtStart::Value& was : start.shellFolders)
        kept = kept || (was.key == key && was.name == now.name);
      if (!kept)
        (void)RegDeleteKeyValueW(HKEY_CURRENT_USER, key, now.name.c_str());
    }
  }
  for (const AccountAtStart::Value& was : start.shellFolders)
    (void)RegSetKeyValueW(HKEY_CURRENT_USER, was.key.c_str(), was.name.c_str(), was.type,
                          was.data.data(), static_cast<DWORD>(was.data.size()));
}

} // namespace

std::wstring longPath(const std::wstring& path) {
  const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0)
    return path;
  std::wstring out(needed, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), out.data(), needed);
  out.resize(length < needed ? length : 0);
  return out.empty() ? path : out;
}

AccountAtStart recordAccount() {
  AccountAtStart start;
  start.programsFolderExisted = exists(programsFolder());
  start.uninstallParentExisted = keyExists(UninstallParentKey);
  for (const wchar_t* key : ShellFolderKeys)
    for (AccountAtStart::Value& value : valuesOf(key))
      start.shellFolders.push_back(std::move(value));
  return start;
}

std::vector<std::wstring> installedPieces() {
  std::vector<std::wstring> pieces;
  const std::wstring dir = existingInstallDir();
  if (exists(dir))
    pieces.push_back(L"the install folder " + dir);
  if (keyExists(UninstallKey))
    pieces.push_back(std::wstring(L"the uninstall entry HKEY_CURRENT_USER\\") + UninstallKey);
  if (keyExists(ProtocolKey))
    pieces.push_back(std::wstring(L"the knolva: protocol HKEY_CURRENT_USER\\") + ProtocolKey);
  for (const std::wstring& link : ourLinks())
    pieces.push_back(L"the link " + link);
  if (UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, SingleInstanceMutexName)).valid())
    pieces.push_back(L"a running k-nolva");
  return pieces;
}

std::vector<std::wstring> cleanFootprint(const AccountAtStart& start) {
  restoreShellFolders(start);
  // The links first: whether they are ours is read from the install folder.
  for (const std::wstring& link : ourLinks())
    (void)deleteFile(link);
  for (const std::wstring& copy : temporaryCopies())
    (void)deleteFile(copy);
  removeTree(existingInstallDir());
  (void)RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
  (void)RegDeleteKeyW(HKEY_CURRENT_USER, UninstallKey);
  (void)RegDeleteTreeW(HKEY_CURRENT_USER, ProtocolKey);
  (void)RegDeleteKeyW(HKEY_CURRENT_USER, ProtocolKey);
  // Made by an install, as on a fresh account; the user's own stay.
  if (!start.programsFolderExisted)
    (void)RemoveDirectoryW(programsFolder().c_str());
  if (!start.uninstallParentExisted && keyIsEmpty(UninstallParentKey))
    (void)RegDeleteKeyW(HKEY_CURRENT_USER, UninstallParentKey);
  std::vector<std::wstring> left = installedPieces();
  for (const std::wstring& copy : temporaryCopies())
    left.push_back(L"the uninstaller's copy " + copy);
  return left;
}
