#include "common/known_folders.h"

#include "common/product.h"
#include "common/unique_handles.h"

std::wstring knownFolderPath(REFKNOWNFOLDERID folder, FolderLookup lookup) {
  // As is: the path even when the folder is not there, and nothing made.
  const DWORD flags = lookup == FolderLookup::CreateMissing ? KF_FLAG_CREATE : KF_FLAG_DONT_VERIFY;
  UniqueCoTaskMemString path;
  if (FAILED(SHGetKnownFolderPath(folder, flags, nullptr, path.put())) || !path.valid())
    return {};
  return path.get();
}

namespace {

std::wstring installDirIn(const std::wstring& localAppData) {
  if (localAppData.empty())
    return {};
  return localAppData + InstallDirSuffix;
}

} // namespace

std::wstring resolveInstallDir() {
  return installDirIn(knownFolderPath(FOLDERID_LocalAppData, FolderLookup::CreateMissing));
}

std::wstring existingInstallDir() {
  return installDirIn(knownFolderPath(FOLDERID_LocalAppData, FolderLookup::AsIs));
}

std::wstring shortcutPathIn(REFKNOWNFOLDERID folder, FolderLookup lookup) {
  const std::wstring path = knownFolderPath(folder, lookup);
  if (path.empty())
    return {};
  return path + L"\\" + ShortcutFileName;
}
