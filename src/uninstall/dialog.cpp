// The pages of the uninstaller's dialog and the worker that removes while
// the progress page shows; what happens on each page is the dialogs' shared
// step.
#include "uninstall/dialog.h"

#include "common/dialog_step.h"
#include "common/dialog_worker.h"
#include "common/exit_code.h"
#include "common/install_lock.h"
#include "common/task_dialog.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "uninstall/entry_backup.h"
#include "uninstall/removal.h"
#include "uninstall/targets.h"

#include <atomic>
#include <string>
#include <utility>

namespace {

// Shared by the dialog's thread and the worker; the worker writes the error
// text and where the removal moved Uninstall.exe before it stores the final
// state, and the dialog's thread reads them after.
std::atomic<std::int32_t> Progress{0};
std::atomic<std::int32_t> State{WorkNotStarted};
std::wstring ErrorText;
std::wstring MovedUninstaller;

// The pages point at these for as long as the dialog lives.
DialogPages Pages;
TASKDIALOG_BUTTON RemoveButton{StartButtonId, nullptr};
std::wstring ConfirmContent;

// Another run keeps the lock, or it cannot be made at all: either way
// nothing was tried, and the page says so, not that the removal fell short.
// Written, like the text, before the state that sends the dialog there.
void refuseForAnotherRun(const InstallLock& lock) {
  ErrorText = lockRefusalText(lock);
  Pages[FailurePage - 1].pszMainInstruction = pageText(TextId::UninstallNotStartedInstruction);
}

// Taken once the user has said yes: the question shows at once, and the
// wait for another run shows on the progress page. On false the failure
// page says why.
bool removeUnderLock() {
  const InstallLock lock;
  if (!lock.held()) {
    refuseForAnotherRun(lock);
    return false;
  }
  RemovalOutcome removal = removeInstallation(Progress);
  MovedUninstaller = std::move(removal.movedUninstaller);
  if (removal.outcome.ok())
    return true;
  ErrorText = std::move(removal.outcome.reason);
  if (removal.refused)
    Pages[FailurePage - 1].pszMainInstruction = pageText(TextId::UninstallNotRemovedInstruction);
  return false;
}

void removalWorker() {
  bool removed = false;
  {
    const ComApartment apartment;
    removed = removeUnderLock();
  }
  State.store(removed ? WorkSucceeded : WorkFailed);
}

void startRemovalWorker() noexcept {
  startDialogWorker(removalWorker, State, ErrorText, TextId::UninstallWorkerNotStarted);
}

HRESULT CALLBACK dialogCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM,
                                LONG_PTR page) {
  static const DialogWork work{Pages, Progress, State, ErrorText, startRemovalWorker};
  return carryOutDialogStep(dialog, notification, wParam, page, work);
}

void fillPages(const std::wstring& installDir) {
  RemoveButton.pszButtonText = pageText(TextId::UninstallButton);
  fillDialogPages(Pages, TextId::UninstallWindowTitle, dialogCallback, RemoveButton);
  ConfirmContent = std::wstring(localized(TextId::UninstallConfirmContent)) + installDir;
  Pages[ConfirmationPage - 1].pszMainInstruction = pageText(TextId::UninstallConfirmInstruction);
  Pages[ConfirmationPage - 1].pszContent = ConfirmContent.c_str();
  Pages[ProgressPage - 1].pszMainInstruction = pageText(TextId::UninstallProgressInstruction);
  Pages[SuccessPage - 1].pszMainInstruction = pageText(TextId::UninstallSuccessInstruction);
  Pages[FailurePage - 1].pszMainInstruction = pageText(TextId::UninstallFailureInstruction);
}

// The page the dialog opens on.
const TASKDIALOGCONFIG& openingPage(UninstallOpening opening) {
  if (opening == UninstallOpening::NothingInstalled) {
    // The success page's look, with its Close button, and nothing else.
    Pages[SuccessPage - 1].pszMainInstruction = pageText(TextId::UninstallNotInstalled);
    return Pages[SuccessPage - 1];
  }
  return Pages[ConfirmationPage - 1];
}

} // namespace

UninstallOpening uninstallOpening(bool nothingInstalled) noexcept {
  return nothingInstalled ? UninstallOpening::NothingInstalled : UninstallOpening::Confirmation;
}

int uninstallDialogExitCode(UninstallOpening opening, std::int32_t state) noexcept {
  return opening == UninstallOpening::NothingInstalled ? ExitSucceeded : exitCodeForState(state);
}

int runUninstallDialog(std::wstring& movedUninstaller) {
  const UninstallTargets targets = resolveUninstallTargets();
  // Asked without the lock, which is taken only once the user confirms: a
  // run that changes the answer meanwhile is met by the removal, which asks
  // again under the lock.
  const bool nothingInstalled = !targets.installDir.empty() &&
                                isExpectedInstallDir(targets.installDir) &&
                                !isAnythingInstalled(targets);
  const UninstallOpening opening = uninstallOpening(nothingInstalled);
  // Where it really is: the entry's folder when Local AppData has moved.
  fillPages(targets.installDir.empty() ? targets.installDir : installedFolder(targets.installDir));
  (void)showTaskDialog(openingPage(opening), nullptr);
  const std::int32_t state = State.load();
  movedUninstaller = MovedUninstaller;
  return uninstallDialogExitCode(opening, state);
}
