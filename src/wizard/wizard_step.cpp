#include "wizard/wizard_step.h"

#include "common/install_cells.h"
#include "wizard/wizard.h"

#include <initializer_list>

namespace {

WizardStep step(std::initializer_list<WizardAction> actions, HRESULT result = S_OK) {
  WizardStep out;
  for (WizardAction action : actions)
    out.actions[out.count++] = action;
  out.result = result;
  return out;
}

} // namespace

WizardStep wizardStep(UINT notification, LONG_PTR page, WPARAM button,
                      std::int32_t state) noexcept {
  switch (notification) {
  case TDN_NAVIGATED:
    // A second arrival on the progress page starts nothing: the worker is
    // started at most once per process.
    if (page == ProgressPage && state == InstallNotStarted)
      return step({WizardAction::DisableCancel, WizardAction::SetProgressRange,
                   WizardAction::StartInstall});
    return {};
  case TDN_BUTTON_CLICKED:
    if (page == ConfirmationPage && button == InstallButtonId)
      return step({WizardAction::NavigateProgress}, S_FALSE);
    // Nothing closes the dialog while the install runs, Cancel included.
    if (page == ProgressPage)
      return step({}, S_FALSE);
    return {};
  case TDN_TIMER:
    if (page != ProgressPage)
      return {};
    // The bar is set on the leaving tick too, so it shows the final value.
    if (state == InstallSucceeded)
      return step({WizardAction::SetProgressPos, WizardAction::NavigateSuccess});
    if (state == InstallFailed)
      return step({WizardAction::SetProgressPos, WizardAction::ShowFailureText,
                   WizardAction::NavigateFailure});
    return step({WizardAction::SetProgressPos});
  default:
    return {};
  }
}
