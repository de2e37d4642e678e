#include "common/temp_folder.h"

#include "common/system_string.h"

std::wstring tempFolderPath() {
  return systemString(
      [](wchar_t* buffer, DWORD capacity) { return GetTempPathW(capacity, buffer); });
}
