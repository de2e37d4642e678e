#include "common/dialog_step.h"

#include "common/exit_code.h"

#include <initializer_list>

namespace {

DialogStep step(std::initializer_list<DialogAction> actions, HRESULT result = S_OK) {
  DialogStep out;
  for (DialogAction action : actions)
    (void)addAction(out, action); // every step below fits; checked by its table test
  out.result = result;
  return out;
}

} // namespace

bool addAction(DialogStep& step, DialogAction action) noexcept {
  if (step.count >= step.actions.size())
    return false;
  step.actions[step.count++] = action;
  return true;
}

DialogStep dialogStep(UINT notification, LONG_PTR page, WPARAM button,
                      std::int32_t state) noexcept {
  switch (notification) {
  case TDN_NAVIGATED:
    // A second arrival on the progress page starts nothing: the worker is
    // started at most once per process.
    if (page == ProgressPage && state == WorkNotStarted)
      return step(
          {DialogAction::DisableCancel, DialogAction::SetProgressRange, DialogAction::StartWork});
    return {};
  case TDN_BUTTON_CLICKED:
    if (page == ConfirmationPage && button == StartButtonId)
      return step({DialogAction::NavigateProgress}, S_FALSE);
    // Nothing closes the dialog while the work runs, Cancel included.
    if (page == ProgressPage)
      return step({}, S_FALSE);
    return {};
  case TDN_TIMER:
    if (page != ProgressPage)
      return {};
    // The bar is set on the leaving tick too, so it shows the final value.
    if (state == WorkSucceeded)
      return step({DialogAction::SetProgressPos, DialogAction::NavigateSuccess});
    if (state == WorkFailed)
      return step({DialogAction::SetProgressPos, DialogAction::ShowFailureText,
                   DialogAction::NavigateFailure});
    return step({DialogAction::SetProgressPos});
  default:
    return {};
  }
}

int exitCodeForState(std::int32_t state) noexcept {
  if (state == WorkSucceeded)
    return ExitSucceeded;
  return state == WorkNotStarted ? ExitCancelled : ExitFailed;
}
