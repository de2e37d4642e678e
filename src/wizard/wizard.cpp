#include "wizard/wizard.h"

#include "common/known_folders.h"
#include "common/product.h"
#include "common/texts.h"
#include "install/registration.h"
#include "wizard/install_cells.h"
#include "wizard/install_worker.h"

#include <string>

DialogPages WizardPages;

namespace {

// The one text composed at run time: made once, kept until the process ends,
// so the page can point at its characters. The folder stands alone on the
// second line.
const std::wstring& confirmationContent() {
  static const std::wstring content =
      std::wstring(localized(TextId::VersionLabel)) + ProductVersion +
      std::wstring(localized(TextId::TargetFolderSentence)) + resolveInstallDir();
  return content;
}

TASKDIALOG_BUTTON InstallButton{InstallButtonId, nullptr};

void fillPages() {
  fillDialogPages(WizardPages, TextId::WindowTitle, wizardCallback, InstallButton);

  TASKDIALOGCONFIG& confirmation = WizardPages[ConfirmationPage - 1];
  confirmation.pszMainInstruction =
      pageText(isInstalled() ? TextId::UpdateInstruction : TextId::InstallInstruction);
  confirmation.pszContent = confirmationContent().c_str();

  WizardPages[ProgressPage - 1].pszMainInstruction = pageText(TextId::ProgressInstruction);

  TASKDIALOGCONFIG& success = WizardPages[SuccessPage - 1];
  success.dwFlags |= TDF_VERIFICATION_FLAG_CHECKED; // 0x110A
  success.pszMainInstruction = pageText(TextId::SuccessInstruction);
  success.pszContent = pageText(TextId::SuccessContent);
  success.pszVerificationText = pageText(TextId::LaunchCheckbox);

  WizardPages[FailurePage - 1].pszMainInstruction = pageText(TextId::FailureInstruction);
}

} // namespace

int runWizard() {
  InstallButton.pszButtonText = pageText(TextId::InstallButton);
  fillPages();

  BOOL launch = FALSE;
  // When the dialog cannot be shown, the install never started.
  (void)showTaskDialog(WizardPages[ConfirmationPage - 1], &launch);
  if (InstallState.load() == WorkSucceeded && launch)
    launchProduct();
  return exitCodeForState(InstallState.load());
}
