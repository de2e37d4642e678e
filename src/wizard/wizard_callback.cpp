#include "common/install_cells.h"
#include "wizard/install_worker.h"
#include "wizard/wizard.h"
#include "wizard/wizard_step.h"

namespace {

// Results of the task-dialog messages are not examined.
void send(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)SendMessageW(dialog, message, wParam, lParam);
}

void navigate(HWND dialog, WizardPage page) {
  send(dialog, TDM_NAVIGATE_PAGE, 0, reinterpret_cast<LPARAM>(&WizardPages[page - 1]));
}

void carryOut(HWND dialog, WizardAction action) {
  switch (action) {
  case WizardAction::DisableCancel:
    send(dialog, TDM_ENABLE_BUTTON, IDCANCEL, FALSE);
    break;
  case WizardAction::SetProgressRange:
    send(dialog, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, 100));
    break;
  case WizardAction::StartInstall:
    startInstallWorker();
    break;
  case WizardAction::SetProgressPos:
    send(dialog, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(InstallProgress.load()), 0);
    break;
  case WizardAction::ShowFailureText:
    // In place, not copied: nobody writes the text once the state is 3.
    WizardPages[FailurePage - 1].pszContent = InstallErrorText.c_str();
    break;
  case WizardAction::NavigateProgress:
    navigate(dialog, ProgressPage);
    break;
  case WizardAction::NavigateSuccess:
    navigate(dialog, SuccessPage);
    break;
  case WizardAction::NavigateFailure:
    navigate(dialog, FailurePage);
    break;
  }
}

} // namespace

HRESULT CALLBACK wizardCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM,
                                LONG_PTR page) {
  const WizardStep step = wizardStep(notification, page, wParam, InstallState.load());
  for (std::size_t i = 0; i < step.count; ++i)
    carryOut(dialog, step.actions[i]);
  return step.result;
}
