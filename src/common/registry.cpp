#include "common/registry.h"

#include "common/unique_handles.h"

bool userKeyExists(const wchar_t* key) {
  UniqueRegKey opened;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}
