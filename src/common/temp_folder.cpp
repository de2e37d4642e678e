#include "common/temp_folder.h"

#include <windows.h>

std::wstring tempFolderPath() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetTempPathW(MAX_PATH, path.data());
  if (length > MAX_PATH) {
    // Too long for the first buffer: the reported length includes the null.
    path.assign(length, L'\0');
    length = GetTempPathW(length, path.data());
    if (length >= path.size())
      return {};
  }
  path.resize(length);
  return path;
}
