// The wizard's decisions, one row per notification, page, button and state.
#include "common/install_cells.h"
#include "test_support.h"
#include "wizard/wizard.h"
#include "wizard/wizard_step.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = WizardAction;

struct Row {
  const char* what;
  UINT notification;
  LONG_PTR page;
  WPARAM button;
  std::int32_t state;
  std::vector<WizardAction> actions;
  HRESULT result;
};

TEST(WizardStep, EveryNotificationOnEveryPage) {
  const Row rows[] = {
      {"arriving on the progress page starts the install",
       TDN_NAVIGATED,
       ProgressPage,
       0,
       InstallNotStarted,
       {A::DisableCancel, A::SetProgressRange, A::StartInstall},
       S_OK},
      {"a second arrival starts nothing", TDN_NAVIGATED, ProgressPage, 0, InstallRunning, {}, S_OK},
      {"nor after the end", TDN_NAVIGATED, ProgressPage, 0, InstallSucceeded, {}, S_OK},
      {"arriving elsewhere", TDN_NAVIGATED, ConfirmationPage, 0, InstallNotStarted, {}, S_OK},
      {"arriving on success", TDN_NAVIGATED, SuccessPage, 0, InstallSucceeded, {}, S_OK},
      {"Install goes to the progress page",
       TDN_BUTTON_CLICKED,
       ConfirmationPage,
       InstallButtonId,
       InstallNotStarted,
       {A::NavigateProgress},
       S_FALSE},
      {"Cancel closes",
       TDN_BUTTON_CLICKED,
       ConfirmationPage,
       IDCANCEL,
       InstallNotStarted,
       {},
       S_OK},
      {"any other button closes",
       TDN_BUTTON_CLICKED,
       ConfirmationPage,
       7,
       InstallNotStarted,
       {},
       S_OK},
      {"Cancel refused while installing",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       IDCANCEL,
       InstallRunning,
       {},
       S_FALSE},
      {"Close refused while installing",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       IDCLOSE,
       InstallRunning,
       {},
       S_FALSE},
      {"Install refused while installing",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       InstallButtonId,
       InstallRunning,
       {},
       S_FALSE},
      {"refused even once finished",
       TDN_BUTTON_CLICKED,
       ProgressPage,
       IDCANCEL,
       InstallSucceeded,
       {},
       S_FALSE},
      {"Close on success", TDN_BUTTON_CLICKED, SuccessPage, IDCLOSE, InstallSucceeded, {}, S_OK},
      {"Close on failure", TDN_BUTTON_CLICKED, FailurePage, IDCLOSE, InstallFailed, {}, S_OK},
      {"a tick while running moves the bar",
       TDN_TIMER,
       ProgressPage,
       0,
       InstallRunning,
       {A::SetProgressPos},
       S_OK},
      {"the tick after success: bar, then success page",
       TDN_TIMER,
       ProgressPage,
       0,
       InstallSucceeded,
       {A::SetProgressPos, A::NavigateSuccess},
       S_OK},
      {"the tick after failure: bar, reason, then failure page",
       TDN_TIMER,
       ProgressPage,
       0,
       InstallFailed,
       {A::SetProgressPos, A::ShowFailureText, A::NavigateFailure},
       S_OK},
      {"ticks elsewhere do nothing", TDN_TIMER, ConfirmationPage, 0, InstallNotStarted, {}, S_OK},
      {"nor on the final pages", TDN_TIMER, SuccessPage, 0, InstallSucceeded, {}, S_OK},
      {"other notifications", TDN_CREATED, ConfirmationPage, 0, InstallNotStarted, {}, S_OK},
      {"verification clicks", TDN_VERIFICATION_CLICKED, SuccessPage, 0, InstallSucceeded, {}, S_OK},
  };
  for (const Row& row : rows) {
    const WizardStep step = wizardStep(row.notification, row.page, row.button, row.state);
    EXPECT_EQ(std::vector<WizardAction>(step.actions.begin(), step.actions.begin() + step.count),
              row.actions)
        << row.what;
    EXPECT_EQ(step.result, row.result) << row.what;
  }
}

TEST(WizardStep, ExitCodeFollowsTheInstallState) {
  EXPECT_EQ(exitCodeForState(InstallNotStarted), 2);
  EXPECT_EQ(exitCodeForState(InstallRunning), 1);
  EXPECT_EQ(exitCodeForState(InstallSucceeded), 0);
  EXPECT_EQ(exitCodeForState(InstallFailed), 1);
}

} // namespace
