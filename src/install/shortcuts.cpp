#include "install/shortcuts.h"

#include "common/known_folders.h"
#include "common/product.h"
#include "common/unique_handles.h"

#include <shlobj.h>
#include <shobjidl.h>

std::wstring desktopLinkPath() {
  return shortcutPathIn(FOLDERID_Desktop, FolderLookup::CreateMissing);
}

void createShortcut(const std::wstring& linkPath, const std::wstring& target,
                    const std::wstring& workingDir) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(link.put()))))
    return;
  (void)link.get()->SetPath(target.c_str());
  (void)link.get()->SetWorkingDirectory(workingDir.c_str());
  (void)link.get()->SetDescription(ProductName);
  ComPtr<IPersistFile> file;
  if (SUCCEEDED(link.get()->QueryInterface(IID_PPV_ARGS(file.put()))))
    (void)file.get()->Save(linkPath.c_str(), TRUE);
}

void installShortcuts(const std::wstring& installDir, const std::wstring& exePath,
                      bool wasInstalled) {
  if (const std::wstring startMenuLink =
          shortcutPathIn(FOLDERID_Programs, FolderLookup::CreateMissing);
      !startMenuLink.empty())
    createShortcut(startMenuLink, exePath, installDir);

  // An update keeps the user's choice: a desktop link they deleted stays gone.
  const std::wstring desktopLink = desktopLinkPath();
  if (!desktopLink.empty() &&
      (!wasInstalled || GetFileAttributesW(desktopLink.c_str()) != INVALID_FILE_ATTRIBUTES))
    createShortcut(desktopLink, exePath, installDir);

  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}
