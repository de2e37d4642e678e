// The interactive road: one task dialog in the setup's style that moves
// through confirmation, progress and the outcome, while a worker thread
// removes.
#include "common/texts.h"
#include "common/unique_handles.h"
#include "uninstall/uninstall.h"

#include <commctrl.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

constexpr int RemoveButtonId = 100;

enum : LONG_PTR {
  ConfirmPage = 1,
  ProgressPage = 2,
  SuccessPage = 3,
  FailurePage = 4,
};

enum : std::int32_t {
  NotStarted = 0,
  Running = 1,
  Succeeded = 2,
  Failed = 3,
};

// Shared by the dialog's thread and the worker; the worker writes the error
// text before it stores the final state, and the dialog reads it after.
std::atomic<std::int32_t> Progress{0};
std::atomic<std::int32_t> State{NotStarted};
std::wstring ErrorText;

// The pages point at these for as long as the dialog lives.
TASKDIALOGCONFIG Pages[5];
TASKDIALOG_BUTTON RemoveButton;
std::wstring ConfirmContent;

const wchar_t* text(TextId id) {
  return localized(id).data(); // every text in the table ends with a null
}

void removalWorker() {
  const ComApartment apartment;
  const bool removed = runUninstall(Progress, ErrorText);
  State.store(removed ? Succeeded : Failed);
}

HRESULT CALLBACK dialogCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM,
                                LONG_PTR page) {
  switch (notification) {
  case TDN_BUTTON_CLICKED:
    if (page == ConfirmPage && wParam == RemoveButtonId) {
      (void)SendMessageW(dialog, TDM_NAVIGATE_PAGE, 0,
                         reinterpret_cast<LPARAM>(&Pages[ProgressPage]));
      return S_FALSE;
    }
    return page == ProgressPage ? S_FALSE : S_OK; // no way out while removing
  case TDN_NAVIGATED:
    if (page == ProgressPage && State.load() == NotStarted) {
      (void)SendMessageW(dialog, TDM_ENABLE_BUTTON, IDCANCEL, FALSE);
      (void)SendMessageW(dialog, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, 100));
      State.store(Running);
      try {
        std::thread(removalWorker).detach();
      } catch (const std::system_error&) {
        ErrorText = localized(TextId::UninstallWorkerNotStarted);
        State.store(Failed); // the next tick shows it
      }
    }
    return S_OK;
  case TDN_TIMER:
    if (page != ProgressPage)
      return S_OK;
    (void)SendMessageW(dialog, TDM_SET_PROGRESS_BAR_POS, Progress.load(), 0);
    if (const std::int32_t state = State.load(); state == Succeeded) {
      (void)SendMessageW(dialog, TDM_NAVIGATE_PAGE, 0,
                         reinterpret_cast<LPARAM>(&Pages[SuccessPage]));
    } else if (state == Failed) {
      Pages[FailurePage].pszContent = ErrorText.c_str();
      (void)SendMessageW(dialog, TDM_NAVIGATE_PAGE, 0,
                         reinterpret_cast<LPARAM>(&Pages[FailurePage]));
    }
    return S_OK;
  default:
    return S_OK;
  }
}

TASKDIALOGCONFIG pageTemplate(HICON icon) {
  TASKDIALOGCONFIG page{};
  page.cbSize = sizeof page;
  page.hInstance = GetModuleHandleW(nullptr);
  page.dwFlags =
      TDF_USE_HICON_MAIN | TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  page.pszWindowTitle = text(TextId::UninstallWindowTitle);
  page.hMainIcon = icon;
  page.pfCallback = dialogCallback;
  page.cxWidth = 260;
  return page;
}

// A single page with a Close button: nothing to remove.
void showNotInstalled(const TASKDIALOGCONFIG& base) {
  TASKDIALOGCONFIG page = base;
  page.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  page.pszMainInstruction = text(TextId::UninstallNotInstalled);
  (void)TaskDialogIndirect(&page, nullptr, nullptr, nullptr);
}

// A single failure page: another setup or uninstaller kept the lock.
void showAnotherRunActive(const TASKDIALOGCONFIG& base) {
  TASKDIALOGCONFIG page = base;
  page.dwFlags &= ~TDF_USE_HICON_MAIN;
  page.hMainIcon = nullptr;
  page.pszMainIcon = TD_ERROR_ICON;
  page.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  page.pszMainInstruction = text(TextId::UninstallFailureInstruction);
  page.pszContent = text(TextId::AnotherRunActive);
  (void)TaskDialogIndirect(&page, nullptr, nullptr, nullptr);
}

} // namespace

int runUninstallDialog(bool locked) {
  // Loaded once and left to the system when the process ends.
  const HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                   IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                   GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  const TASKDIALOGCONFIG base = pageTemplate(icon);
  if (!locked) {
    showAnotherRunActive(base);
    return 1;
  }
  const UninstallTargets targets = resolveUninstallTargets();
  if (!targets.installDir.empty() && isExpectedInstallDir(targets.installDir) &&
      !isAnythingInstalled(targets)) {
    showNotInstalled(base);
    return 0;
  }

  ConfirmContent = std::wstring(localized(TextId::UninstallConfirmContent)) + targets.installDir;
  RemoveButton = {RemoveButtonId, text(TextId::UninstallButton)};

  TASKDIALOGCONFIG& confirm = Pages[ConfirmPage] = base;
  confirm.lpCallbackData = ConfirmPage;
  confirm.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  confirm.pszMainInstruction = text(TextId::UninstallConfirmInstruction);
  confirm.pszContent = ConfirmContent.c_str();
  confirm.cButtons = 1;
  confirm.pButtons = &RemoveButton;

  TASKDIALOGCONFIG& progress = Pages[ProgressPage] = base;
  progress.lpCallbackData = ProgressPage;
  progress.dwFlags = TDF_USE_HICON_MAIN | TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER |
                     TDF_POSITION_RELATIVE_TO_WINDOW;
  progress.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  progress.pszMainInstruction = text(TextId::UninstallProgressInstruction);

  TASKDIALOGCONFIG& success = Pages[SuccessPage] = base;
  success.lpCallbackData = SuccessPage;
  success.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  success.pszMainInstruction = text(TextId::UninstallSuccessInstruction);

  TASKDIALOGCONFIG& failure = Pages[FailurePage] = base;
  failure.lpCallbackData = FailurePage;
  failure.dwFlags &= ~TDF_USE_HICON_MAIN;
  failure.hMainIcon = nullptr;
  failure.pszMainIcon = TD_ERROR_ICON;
  failure.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  failure.pszMainInstruction = text(TextId::UninstallFailureInstruction);

  (void)TaskDialogIndirect(&confirm, nullptr, nullptr, nullptr);
  const std::int32_t state = State.load();
  if (state == Succeeded)
    return 0;
  return state == NotStarted ? 2 : 1;
}
