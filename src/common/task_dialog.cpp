#include "common/task_dialog.h"

#include "common/system_library.h"

namespace {

HICON productIcon() {
  // Lives until the process ends; a failed load leaves the pages without one.
  static const HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  return icon;
}

} // namespace

PCWSTR pageText(TextId id) noexcept {
  return localized(id).data();
}

void fillDialogPages(DialogPages& pages, TextId windowTitle, PFTASKDIALOGCALLBACK callback,
                     const TASKDIALOG_BUTTON& startButton) {
  TASKDIALOGCONFIG page{};
  page.cbSize = sizeof page;
  page.hInstance = GetModuleHandleW(nullptr);
  page.dwFlags = TDF_USE_HICON_MAIN | TDF_ALLOW_DIALOG_CANCELLATION |
                 TDF_POSITION_RELATIVE_TO_WINDOW; // 0x100A
  page.pszWindowTitle = pageText(windowTitle);
  page.hMainIcon = productIcon();
  page.pfCallback = callback;
  page.cxWidth = 260;

  TASKDIALOGCONFIG& confirmation = pages[ConfirmationPage - 1];
  confirmation = page;
  confirmation.lpCallbackData = ConfirmationPage;
  confirmation.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  confirmation.cButtons = 1;
  confirmation.pButtons = &startButton;

  TASKDIALOGCONFIG& progress = pages[ProgressPage - 1];
  progress = page;
  progress.lpCallbackData = ProgressPage;
  progress.dwFlags = TDF_USE_HICON_MAIN | TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER |
                     TDF_POSITION_RELATIVE_TO_WINDOW; // 0x1A02: cannot be cancelled
  progress.dwCommonButtons = TDCBF_CANCEL_BUTTON;

  TASKDIALOGCONFIG& success = pages[SuccessPage - 1];
  success = page;
  success.lpCallbackData = SuccessPage;
  success.dwCommonButtons = TDCBF_CLOSE_BUTTON;

  TASKDIALOGCONFIG& failure = pages[FailurePage - 1];
  failure = page;
  failure.lpCallbackData = FailurePage;
  failure.dwFlags &= ~TDF_USE_HICON_MAIN; // 0x1008: the stock error icon instead
  failure.pszMainIcon = TD_ERROR_ICON;
  failure.dwCommonButtons = TDCBF_CLOSE_BUTTON;
}

bool showTaskDialog(const TASKDIALOGCONFIG& first, BOOL* verificationChecked) {
  // TaskDialogIndirect from comctl32 version 6, which the manifest selects
  // (its side-by-side redirection applies to a system-folder load too). Not
  // imported: a silent run never needs it.
  const UniqueModule comctl32 = loadSystemLibrary(L"comctl32.dll");
  const auto show =
      exportedFunction<decltype(&::TaskDialogIndirect)>(comctl32, "TaskDialogIndirect");
  // Returns once the dialog has closed. Neither the result nor the button is
  // examined: the work's state says what happened.
  return show && SUCCEEDED(show(&first, nullptr, nullptr, verificationChecked));
}

namespace {

// Results of the task-dialog messages are not examined.
void send(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)SendMessageW(dialog, message, wParam, lParam);
}

void navigate(HWND dialog, DialogPages& pages, DialogPageId page) {
  send(dialog, TDM_NAVIGATE_PAGE, 0, reinterpret_cast<LPARAM>(&pages[page - 1]));
}

void carryOut(HWND dialog, DialogAction action, const DialogWork& work) {
  switch (action) {
  case DialogAction::DisableCancel:
    send(dialog, TDM_ENABLE_BUTTON, IDCANCEL, FALSE);
    break;
  case DialogAction::SetProgressRange:
    send(dialog, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, 100));
    break;
  case DialogAction::StartWork:
    work.start();
    break;
  case DialogAction::SetProgressPos:
    send(dialog, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(work.progress.load()), 0);
    break;
  case DialogAction::ShowFailureText:
    // In place, not copied: nobody writes the text once the work failed.
    work.pages[FailurePage - 1].pszContent = work.errorText.c_str();
    break;
  case DialogAction::NavigateProgress:
    navigate(dialog, work.pages, ProgressPage);
    break;
  case DialogAction::NavigateSuccess:
    navigate(dialog, work.pages, SuccessPage);
    break;
  case DialogAction::NavigateFailure:
    navigate(dialog, work.pages, FailurePage);
    break;
  }
}

} // namespace

HRESULT carryOutDialogStep(HWND dialog, UINT notification, WPARAM button, LONG_PTR page,
                           const DialogWork& work) {
  const DialogStep step = dialogStep(notification, page, button, work.state.load());
  for (std::size_t i = 0; i < step.count; ++i)
    carryOut(dialog, step.actions[i], work);
  return step.result;
}
