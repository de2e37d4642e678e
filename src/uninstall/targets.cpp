#include "uninstall/targets.h"

#include "common/install_place.h"
#include "common/known_folders.h"
#include "common/product.h"
#include "common/registry.h"
#include "common/shell_link.h"

#include <shlobj.h>

#include <cwchar>

UninstallTargets resolveUninstallTargets() {
  // Asking makes nothing: a Start menu or desktop the user removed stays removed.
  return {existingInstallDir(), shortcutPathIn(FOLDERID_Programs, FolderLookup::AsIs),
          shortcutPathIn(FOLDERID_Desktop, FolderLookup::AsIs)};
}

bool pathExists(const std::wstring& path) {
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isExpectedInstallDir(const std::wstring& installDir) {
  return !installDir.empty() && installPlaceOf(installDir).place == InstallPlace::Usable;
}

bool linkPointsAt(const std::wstring& linkPath, const std::wstring& target) {
  const std::wstring path = linkTarget(linkPath);
  return !path.empty() && _wcsicmp(path.c_str(), target.c_str()) == 0;
}

bool isAnythingInstalled(const UninstallTargets& targets) {
  const auto ours = [&](const std::wstring& link) {
    return pathExists(link) && linkPointsAt(link, targets.installDir + L"\\" + MainExecutableName);
  };
  return pathExists(targets.installDir) || userKeyExists(UninstallKey) ||
         userKeyExists(ProtocolKey) || ours(targets.startMenuLink) || ours(targets.desktopLink);
}
