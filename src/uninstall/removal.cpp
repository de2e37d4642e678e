#include "uninstall/removal.h"

#include "common/install_place.h"
#include "common/product.h"
#include "common/running_product.h"
#include "common/test_hooks.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "uninstall/entry_backup.h"
#include "uninstall/folder_removal.h"
#include "uninstall/left_behind_text.h"
#include "uninstall/removal_plan.h"
#include "uninstall/self_copy.h"
#include "uninstall/targets.h"

#include <shlobj.h>

#include <algorithm>

namespace {

// One removal under way: what it removes, and what its last steps keep to
// put things back.
struct RemovalRun {
  UninstallTargets targets;
  std::wstring uninstaller; // the installed Uninstall.exe
  std::atomic<std::int32_t>* progress = nullptr;
  LeftBehind left;
  UniqueFile folder; // the install folder, open for deletion
  bool hadUninstaller = false;
  std::wstring movedTo; // where Uninstall.exe went; empty: deleted
  std::vector<SavedValue> entry;
  bool hadEntry = false;
};

// Files take the progress from 5 to 90.
void storeFileProgress(std::atomic<std::int32_t>& cell, std::uint64_t removed,
                       std::uint64_t total) {
  const std::uint64_t done = std::min(removed, total);
  cell.exchange(static_cast<std::int32_t>(5 + done * 85 / std::max<std::uint64_t>(total, 1)));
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
  if (!pathExists(path))
    return true;
  if (!DeleteFileW(path.c_str()))
    return false;
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, path.c_str(), nullptr);
  return true;
}

bool removeContents(RemovalRun& run) {
  const std::wstring& dir = run.targets.installDir;
  if (!pathExists(dir))
    return true;
  const std::size_t before = run.left.held.size() + run.left.links.size();
  const std::uint64_t total = countFolderEntries(dir);
  std::uint64_t removed = 0;
  removeFolderContents(dir, UninstallerName, run.left,
                       [&] { storeFileProgress(*run.progress, ++removed, total); });
  run.progress->exchange(90);
  return run.left.held.size() + run.left.links.size() == before;
}

// A Start-menu or desktop file of that name that leads elsewhere is the
// user's own. True when no link of ours is left there.
bool removeOurLink(const RemovalRun& run, const std::wstring& link) {
  const std::wstring exePath = run.targets.installDir + L"\\" + MainExecutableName;
  return link.empty() || !linkPointsAt(link, exePath) || deleteLink(link);
}

bool removeStartMenuLink(RemovalRun& run) {
  return removeOurLink(run, run.targets.startMenuLink);
}

bool removeDesktopLink(RemovalRun& run) {
  return removeOurLink(run, run.targets.desktopLink);
}

bool removeProtocol(RemovalRun&) {
  if (!deleteUserKeyTree(ProtocolKey))
    return false;
  deleteKeyIfEmpty(parentOf(ProtocolKey));
  return true;
}

// Opening the folder for deletion fails while another program holds it (a
// console working in it): then the uninstaller and its entry are not touched.
bool openFolder(RemovalRun& run) {
  if (!pathExists(run.targets.installDir))
    return true;
  run.folder.reset(
      CreateFileW(run.targets.installDir.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return run.folder.valid();
}

bool checkUninstaller(RemovalRun& run) {
  run.hadUninstaller = pathExists(run.uninstaller);
  return !run.hadUninstaller || isWhereItIsFound(run.uninstaller);
}

// The entry goes whole or stays whole: never a listed entry that has lost
// its command.
bool removeEntry(RemovalRun& run) {
  return saveUserKey(UninstallKey, run.entry, run.hadEntry) &&
         (!run.hadEntry || deleteUserKeyWhole(UninstallKey, run.entry));
}

bool removeUninstaller(RemovalRun& run) {
  return !run.hadUninstaller || removeUninstallerFile(run.uninstaller, run.movedTo);
}

bool removeFolder(RemovalRun& run) {
  if (!run.folder.valid())
    return true;
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(run.folder.get(), FileDispositionInfo, &dispose, sizeof dispose))
    return false;
  run.folder.reset(); // the folder goes as its last handle closes
  SHChangeNotify(SHCNE_RMDIR, SHCNF_PATHW, run.targets.installDir.c_str(), nullptr);
  return true;
}

bool putBackUninstaller(RemovalRun& run) {
  if (run.hadUninstaller && !restoreUninstallerFile(run.uninstaller, run.movedTo))
    return false;
  run.movedTo.clear();
  return true;
}

bool putBackEntry(RemovalRun& run) {
  return !run.hadEntry || restoreUserKey(UninstallKey, run.entry);
}

// The setup made "Programs" and the entry's parent key when they were
// missing; empty ones go too. A "Programs" that is a mount or a link is the
// user's own.
bool removeEmptyParents(RemovalRun& run) {
  if (installPlaceOf(run.targets.installDir).programsMayGo)
    (void)RemoveDirectoryW(parentOf(run.targets.installDir).c_str());
  deleteKeyIfEmpty(parentOf(UninstallKey));
  return true;
}

// What each step does, in step order.
struct StepAction {
  RemovalStep step;
  bool (*take)(RemovalRun& run); // true: the step succeeded
};
constexpr StepAction StepActions[] = {
    {RemovalStep::Contents, removeContents},
    {RemovalStep::StartMenuLink, removeStartMenuLink},
    {RemovalStep::DesktopLink, removeDesktopLink},
    {RemovalStep::Protocol, removeProtocol},
    {RemovalStep::OpenFolder, openFolder},
    {RemovalStep::CheckUninstaller, checkUninstaller},
    {RemovalStep::Entry, removeEntry},
    {RemovalStep::Uninstaller, removeUninstaller},
    {RemovalStep::Folder, removeFolder},
    {RemovalStep::PutBackUninstaller, putBackUninstaller},
    {RemovalStep::PutBackEntry, putBackEntry},
    {RemovalStep::EmptyParents, removeEmptyParents},
};
static_assert(isOneRowPerStep(StepActions), "one action per removal step, in step order");

bool attemptStep(RemovalRun& run, RemovalStep step) {
  hookRemovalStep(static_cast<int>(step));
  return StepActions[static_cast<std::size_t>(step)].take(run);
}

void nameLeft(RemovalRun& run, LeftPiece piece) {
  const std::wstring hkcu = L"HKEY_CURRENT_USER\\";
  switch (piece) {
  case LeftPiece::Nothing:
  case LeftPiece::Contents: // its entries are named as they stay
    return;
  case LeftPiece::StartMenuLink:
    return run.left.held.push_back(run.targets.startMenuLink);
  case LeftPiece::DesktopLink:
    return run.left.held.push_back(run.targets.desktopLink);
  case LeftPiece::Protocol:
    return run.left.held.push_back(hkcu + ProtocolKey);
  case LeftPiece::InstallFolder:
    return run.left.held.push_back(run.targets.installDir);
  case LeftPiece::Uninstaller:
    return run.left.held.push_back(run.uninstaller);
  case LeftPiece::UninstallerLink:
    return run.left.links.push_back(run.uninstaller);
  case LeftPiece::Entry:
    return run.left.held.push_back(hkcu + UninstallKey);
  }
}

// Before anything goes: a reason to remove nothing.
StepOutcome checkBeforeRemoving(const UninstallTargets& targets) {
  if (targets.installDir.empty())
    return failure(TextId::MissingFolder);
  if (!isExpectedInstallDir(targets.installDir))
    return failure(TextId::UninstallUnexpectedFolder, targets.installDir);
  if (const std::wstring elsewhere = installedElsewhere(targets.installDir); !elsewhere.empty())
    return failure(TextId::UninstallInstalledElsewhere, elsewhere);
  return success();
}

// Every piece in the plan's order; a failure names what is left, which is
// never nothing.
StepOutcome carryOutRemoval(RemovalRun& run) {
  run.uninstaller = run.targets.installDir + L"\\" + UninstallerName;
  const bool removed =
      carryOutRemovalPlan([&run](RemovalStep step) { return attemptStep(run, step); },
                          [&run](LeftPiece piece) { nameLeft(run, piece); });
  run.progress->exchange(95);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  run.progress->exchange(100);
  if (removed)
    return success();
  return {leftBehindText(run.left)};
}

} // namespace

bool removeInstallation(std::atomic<std::int32_t>& progress, std::wstring& errorText) {
  RemovalOutcome removal = removeInstallation(progress);
  if (removal.outcome.ok())
    return true;
  errorText = std::move(removal.outcome.reason);
  return false;
}

RemovalOutcome removeInstallation(std::atomic<std::int32_t>& progress) {
  progress.exchange(2);
  RemovalRun run;
  run.targets = resolveUninstallTargets();
  run.progress = &progress;
  if (StepOutcome checked = checkBeforeRemoving(run.targets); !checked.ok())
    return {std::move(checked), true, {}};
  if (!isAnythingInstalled(run.targets)) {
    progress.exchange(100);
    return {success(), true, {}};
  }
  if (!waitForRunningProductToClose())
    return {failure(TextId::UninstallRunningProduct), true, {}};
  progress.exchange(5);
  StepOutcome removed = carryOutRemoval(run);
  return {std::move(removed), false, std::move(run.movedTo)};
}
