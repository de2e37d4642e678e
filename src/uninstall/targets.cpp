// What the uninstaller removes, and the checks made before anything goes.
#include "common/product.h"
#include "common/unique_handles.h"
#include "install/install.h"
#include "uninstall/uninstall.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

namespace {

std::wstring linkIn(REFKNOWNFOLDERID folder) {
  const std::wstring path = knownFolderPath(folder);
  if (path.empty())
    return {};
  return path + L"\\" + ShortcutFileName;
}

bool isReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool keyExists(const wchar_t* key) {
  UniqueRegKey opened;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

} // namespace

UninstallTargets resolveUninstallTargets() {
  return {resolveInstallDir(), linkIn(FOLDERID_Programs), linkIn(FOLDERID_Desktop)};
}

bool isExpectedInstallDir(const std::wstring& installDir) {
  const std::size_t programsEnd = installDir.rfind(L'\\');
  if (installDir.empty() || programsEnd == std::wstring::npos)
    return false;
  return !isReparsePoint(installDir) && !isReparsePoint(installDir.substr(0, programsEnd));
}

bool linkPointsAt(const std::wstring& linkPath, const std::wstring& target) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.put()))))
    return false;
  ComPtr<IPersistFile> file;
  if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))))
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
  return exists(targets.installDir) || keyExists(UninstallKey) || keyExists(ProtocolKey) ||
         exists(targets.startMenuLink) ||
         (exists(targets.desktopLink) &&
          linkPointsAt(targets.desktopLink, targets.installDir + L"\\" + MainExecutableName));
}
