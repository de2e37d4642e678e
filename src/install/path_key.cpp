#include "install/path_key.h"

#include "common/system_string.h"

#include <windows.h>

std::wstring foldedKey(const std::wstring& path) {
  std::wstring key(path.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                    static_cast<int>(path.size()), key.data(), static_cast<int>(key.size()),
                    nullptr, nullptr, 0) != static_cast<int>(path.size()))
    return path;
  return key;
}

std::wstring fullFoldedKey(const std::wstring& path) {
  const std::wstring full = systemString([&path](wchar_t* buffer, DWORD capacity) {
    return GetFullPathNameW(path.c_str(), capacity, buffer, nullptr);
  });
  return foldedKey(full.empty() ? path : full);
}
