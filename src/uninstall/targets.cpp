#include "uninstall/targets.h"

#include "common/install_place.h"
#include "common/known_folders.h"
#include "common/product.h"
#include "common/registry.h"
#include "common/unique_handles.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

UninstallTargets resolveUninstallTargets() {
  // Asking makes nothing: a Start menu or desktop the user removed stays removed.
  return {existingInstallDir(), shortcutPathIn(FOLDERID_Programs, FolderLookup::AsIs),
          shortcutPathIn(FOLDERID_Desktop, FolderLookup::AsIs)};
}

bool isExpectedInstallDir(const std::wstring& installDir) {
  return !installDir.empty() && installPlaceOf(installDir).place == InstallPlace::Usable;
}

bool linkPointsAt(const std::wstring& linkPath, const std::wstring& target) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(link.put()))))
    return false;
  ComPtr<IPersistFile> file;
  if (FAILED(link.get()->QueryInterface(IID_PPV_ARGS(file.put()))))
    return false;
  if (FAILED(file.get()->Load(linkPath.c_str(), STGM_READ)))
    return false;
  wchar_t path[MAX_PATH * 2] = {};
  if (link.get()->GetPath(path, MAX_PATH * 2, nullptr, SLGP_RAWPATH) != S_OK)
    return false;
  return _wcsicmp(path, target.c_str()) == 0;
}

bool isAnythingInstalled(const UninstallTargets& targets) {
  const auto exists = [](const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  const auto ours = [&](const std::wstring& link) {
    return exists(link) && linkPointsAt(link, targets.installDir + L"\\" + MainExecutableName);
  };
  return exists(targets.installDir) || userKeyExists(UninstallKey) || userKeyExists(ProtocolKey) ||
         ours(targets.startMenuLink) || ours(targets.desktopLink);
}
