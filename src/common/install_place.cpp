#include "common/install_place.h"

#include <windows.h>

namespace {

FolderKind folderKind(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return FolderKind::Missing;
  return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? FolderKind::Link : FolderKind::Plain;
}

} // namespace

InstallPlaceVerdict installPlaceVerdict(FolderKind programs, FolderKind installDir) noexcept {
  const bool programsMayGo = programs != FolderKind::Link;
  if (installDir == FolderKind::Link)
    return {InstallPlace::InstallDirIsALink, programsMayGo};
  return {InstallPlace::Usable, programsMayGo};
}

InstallPlaceVerdict installPlaceOf(const std::wstring& installDir) {
  const std::wstring programs = installDir.substr(0, installDir.rfind(L'\\'));
  return installPlaceVerdict(folderKind(programs), folderKind(installDir));
}
