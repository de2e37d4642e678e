#include "uninstall/removal.h"

#include "common/product.h"
#include "common/registry.h"
#include "common/running_product.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "uninstall/folder_removal.h"
#include "uninstall/left_behind_text.h"
#include "uninstall/self_copy.h"
#include "uninstall/targets.h"

#include <shlobj.h>

#include <algorithm>

namespace {

struct FileProgress {
  std::atomic<std::int32_t>* cell;
  std::uint64_t total;
  std::uint64_t removed;
};

// Files take the progress from 5 to 90.
void fileRemoved(void* context) {
  auto& progress = *static_cast<FileProgress*>(context);
  ++progress.removed;
  const std::uint64_t done = std::min(progress.removed, progress.total);
  progress.cell->exchange(
      static_cast<std::int32_t>(5 + done * 85 / std::max<std::uint64_t>(progress.total, 1)));
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Deletes a key and everything below it; true when it is gone.
bool deleteKeyTree(const wchar_t* key) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return false;
  (void)RegDeleteKeyW(HKEY_CURRENT_USER, key); // in case the tree call left the key itself
  return !userKeyExists(key);
}

// The keys above ours go too when ours was all they held: the setup creates
// them when missing. One with anything else in it stays.
void deleteKeyIfEmpty(const std::wstring& key) {
  UniqueRegKey opened;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
    return;
  DWORD subkeys = 1, values = 1;
  if (RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
      subkeys != 0 || values != 0)
    return;
  opened.reset();
  (void)RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

std::wstring parentOf(const std::wstring& path) {
  return path.substr(0, path.rfind(L'\\'));
}

// A link of ours; true when it is gone afterwards.
bool deleteLink(const std::wstring& path) {
  if (path.empty() || !exists(path))
    return true;
  if (!DeleteFileW(path.c_str()))
    return false;
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, path.c_str(), nullptr);
  return true;
}

// The uninstaller's own file and the install folder go last, and together:
// the folder is opened for deletion first, which fails while another program
// holds it (a console working in it), so the uninstaller is taken away only
// when the folder can go too. Should the folder still refuse, the
// uninstaller is put back, so its entry in the list of programs keeps
// working. True when both are gone.
bool removeInstallFolder(const std::wstring& installDir, LeftBehind& left) {
  if (!exists(installDir))
    return true;
  const UniqueFile folder(
      CreateFileW(installDir.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) {
    left.held.push_back(installDir);
    return false;
  }
  const std::wstring uninstaller = installDir + L"\\" + UninstallerName;
  std::wstring movedTo;
  const bool hadUninstaller = exists(uninstaller);
  if (hadUninstaller && !isWhereItIsFound(uninstaller)) {
    left.links.push_back(uninstaller);
    return false;
  }
  if (hadUninstaller && !removeUninstallerFile(uninstaller, movedTo)) {
    left.held.push_back(uninstaller);
    return false;
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(folder.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    if (hadUninstaller && !restoreUninstallerFile(uninstaller, movedTo))
      left.held.push_back(uninstaller);
    left.held.push_back(installDir);
    return false;
  }
  return true;
}

} // namespace

bool runUninstall(std::atomic<std::int32_t>& progress, std::wstring& errorText) {
  progress.exchange(2);
  const UninstallTargets targets = resolveUninstallTargets();
  if (targets.installDir.empty()) {
    errorText = localized(TextId::MissingFolder);
    return false;
  }
  if (!isExpectedInstallDir(targets.installDir)) {
    errorText = std::wstring(localized(TextId::UninstallUnexpectedFolder)) + targets.installDir;
    return false;
  }
  if (!isAnythingInstalled(targets)) {
    progress.exchange(100);
    return true;
  }
  if (!waitForRunningProductToClose()) {
    errorText = localized(TextId::UninstallRunningProduct);
    return false;
  }
  progress.exchange(5);

  // The uninstaller goes last, and only with everything else: while anything
  // is left, it and its entry in the list of programs stay for a second run.
  LeftBehind left;
  FileProgress files{&progress, countFolderEntries(targets.installDir), 0};
  removeFolderContents(targets.installDir, UninstallerName, left, fileRemoved, &files);
  progress.exchange(90);

  // A Start-menu or desktop file of that name that leads elsewhere is the
  // user's own.
  const std::wstring exePath = targets.installDir + L"\\" + MainExecutableName;
  if (!targets.startMenuLink.empty() && linkPointsAt(targets.startMenuLink, exePath) &&
      !deleteLink(targets.startMenuLink))
    left.held.push_back(targets.startMenuLink);
  if (!targets.desktopLink.empty() && linkPointsAt(targets.desktopLink, exePath) &&
      !deleteLink(targets.desktopLink))
    left.held.push_back(targets.desktopLink);
  if (deleteKeyTree(ProtocolKey))
    deleteKeyIfEmpty(parentOf(ProtocolKey));
  else
    left.held.push_back(std::wstring(L"HKEY_CURRENT_USER\\") + ProtocolKey);

  if (left.empty() && removeInstallFolder(targets.installDir, left)) {
    SHChangeNotify(SHCNE_RMDIR, SHCNF_PATHW, targets.installDir.c_str(), nullptr);
    // The setup made "Programs" when it was missing; an empty one goes too.
    (void)RemoveDirectoryW(parentOf(targets.installDir).c_str());
    if (deleteKeyTree(UninstallKey))
      deleteKeyIfEmpty(parentOf(UninstallKey));
    else
      left.held.push_back(std::wstring(L"HKEY_CURRENT_USER\\") + UninstallKey);
  }
  progress.exchange(95);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  progress.exchange(100);

  if (!left.empty()) {
    errorText = leftBehindText(left);
    return false;
  }
  return true;
}
