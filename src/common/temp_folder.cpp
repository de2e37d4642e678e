#include "common/temp_folder.h"

#include "common/known_folders.h"
#include "common/system_string.h"

std::wstring tempFolderPath() {
  return systemString(
      [](wchar_t* buffer, DWORD capacity) { return GetTempPathW(capacity, buffer); });
}

std::vector<std::wstring> uninstallerCopyFolders() {
  std::vector<std::wstring> folders;
  if (std::wstring temp = tempFolderPath(); !temp.empty())
    folders.push_back(std::move(temp));
  if (const std::wstring local = knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs);
      !local.empty())
    folders.push_back(local + L"\\");
  if (const std::wstring installDir = existingInstallDir(); !installDir.empty())
    folders.push_back(installDir.substr(0, installDir.rfind(L'\\') + 1));
  return folders;
}

bool copiesThereAreHidden(const std::wstring& folder) {
  return CompareStringOrdinal(folder.c_str(), -1, tempFolderPath().c_str(), -1, TRUE) != CSTR_EQUAL;
}
