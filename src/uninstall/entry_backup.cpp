#include "uninstall/entry_backup.h"

#include "common/product.h"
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

} // namespace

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
