// The dialogs' decisions, one row per notification, page, button and state:
// the step both the wizard and the uninstaller's dialog carry out, and the
// uninstaller's choice of first page and exit code.
#include "common/dialog_step.h"
#include "test_support.h"
#include "uninstall/dialog.h"
#include "wizard/wizard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = DialogAction;

struct Row {
  const char* what;
  UINT notification;
  LONG_PTR page;
  WPARAM button;
  std::int32_t state;
  std::vector<DialogAction> actions;
  HRESULT result;
};

TEST(DialogStep, EveryNotificationOnEveryPage) {
  const Row rows[] = {
      {"arriving on the progress page starts the install",
       TDN_NAVIGATED,
       ProgressPage,
       0,
       WorkNotStarted,
       {A::DisableCancel, A::SetProgressRange, A::StartWork},
       S_OK},
      {"a second arrival starts nothing", TDN_NAVIGATED, ProgressPage, 0, WorkRunning, {}, S_OK},
      {"nor after the end", TDN_NAVIGATED, ProgressPage, 0, WorkSucceeded, {}, S_OK},
      {"arriving elsewhere", TDN_NAVIGATED, ConfirmationPage, 0, WorkNotStarted, {}, S_OK},
      {"arriving on success", TDN_NAVIGATED, SuccessPage, 0, WorkSucceeded, {}, S_OK},
      {"Install goes to the progress page",
       TDN_BUTTON_CLICKED,
       ConfirmationPage,
       InstallButtonId,
       WorkNotStarted,
       {A::NavigateProgress},
       S_FALSE},
      {"Cancel closes", TDN_BUTTON_CLICKED, ConfirmationPage, IDCANCEL, WorkNotStarted, {}, S_OK},
      {"any other button closes",
       TDN_BUTTON_CLICKED,
       ConfirmationPage,
       7,
       WorkNotStarted,
       {},
       S_OK},
      {"Cancel refused while installing",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       IDCANCEL,
       WorkRunning,
       {},
       S_FALSE},
      {"Close refused while installing",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       IDCLOSE,
       WorkRunning,
       {},
       S_FALSE},
      {"Install refused while installing",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       InstallButtonId,
       WorkRunning,
       {},
       S_FALSE},
      {"refused even once finished",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       IDCANCEL,
       WorkSucceeded,
       {},
       S_FALSE},
      {"Close on success", TDN_BUTTON_CLICKED, SuccessPage, IDCLOSE, WorkSucceeded, {}, S_OK},
      {"Close on failure", TDN_BUTTON_CLICKED, FailurePage, IDCLOSE, WorkFailed, {}, S_OK},
      {"a tick while running moves the bar",
       TDN_TIMER,
       ProgressPage,
       0,
       WorkRunning,
       {A::SetProgressPos},
       S_OK},
      {"the tick after success: bar, then success page",
       TDN_TIMER,
       ProgressPage,
       0,
       WorkSucceeded,
       {A::SetProgressPos, A::NavigateSuccess},
       S_OK},
      {"the tick after failure: bar, reason, then failure page",
       TDN_TIMER,
       ProgressPage,
       0,
       WorkFailed,
       {A::SetProgressPos, A::ShowFailureText, A::NavigateFailure},
       S_OK},
      {"ticks elsewhere do nothing", TDN_TIMER, ConfirmationPage, 0, WorkNotStarted, {}, S_OK},
      {"nor on the final pages", TDN_TIMER, SuccessPage, 0, WorkSucceeded, {}, S_OK},
      {"other notifications", TDN_CREATED, ConfirmationPage, 0, WorkNotStarted, {}, S_OK},
      {"verification clicks", TDN_VERIFICATION_CLICKED, SuccessPage, 0, WorkSucceeded, {}, S_OK},
  };
  for (const Row& row : rows) {
    const DialogStep step = dialogStep(row.notification, row.page, row.button, row.state);
    EXPECT_EQ(std::vector<DialogAction>(step.actions.begin(), step.actions.begin() + step.count),
              row.actions)
        << row.what;
    EXPECT_EQ(step.result, row.result) << row.what;
  }
}

TEST(DialogStep, ExitCodeFollowsTheWorkState) {
  EXPECT_EQ(exitCodeForState(WorkNotStarted), 2);
  EXPECT_EQ(exitCodeForState(WorkRunning), 1);
  EXPECT_EQ(exitCodeForState(WorkSucceeded), 0);
  EXPECT_EQ(exitCodeForState(WorkFailed), 1);
}

// The uninstaller's dialog opens on one page, chosen before any removal and
// without waiting for another run, and its exit code follows that page and
// then the removal's state.
TEST(DialogStep, UninstallerOpeningAndExitCode) {
  using O = UninstallOpening;
  const struct {
    const char* what;
    bool nothingInstalled;
    O opening;
    std::int32_t state; // when the dialog closed
    int exitCode;
  } rows[] = {
      {"nothing to remove", true, O::NothingInstalled, WorkNotStarted, 0},
      {"asked, then cancelled", false, O::Confirmation, WorkNotStarted, 2},
      {"asked, then removed", false, O::Confirmation, WorkSucceeded, 0},
      {"asked, then failed, or another run kept the lock", false, O::Confirmation, WorkFailed, 1},
  };
  for (const auto& row : rows) {
    const O opening = uninstallOpening(row.nothingInstalled);
    EXPECT_EQ(opening, row.opening) << row.what;
    EXPECT_EQ(uninstallDialogExitCode(opening, row.state), row.exitCode) << row.what;
  }
}

} // namespace

namespace {

// A step holds a fixed number of actions: one more is refused, and those
// already there stay as they were.
TEST(DialogStep, AFullStepTakesNoMoreActions) {
  DialogStep step;
  const A actions[] = {A::DisableCancel,  A::SetProgressRange, A::StartWork,
                       A::SetProgressPos, A::NavigateFailure,  A::NavigateSuccess};
  std::size_t taken = 0;
  for (const A action : actions)
    taken += addAction(step, action) ? 1 : 0;
  EXPECT_EQ(taken, step.actions.size());
  EXPECT_EQ(step.count, step.actions.size());
  for (std::size_t i = 0; i < step.count; ++i)
    EXPECT_EQ(step.actions[i], actions[i]) << i;
}

} // namespace
