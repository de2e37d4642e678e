#include "wizard/wizard.h"

#include "common/install_cells.h"
#include "common/product.h"
#include "common/system_library.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "install/install.h"
#include "install/registration.h"
#include "wizard/install_worker.h"

#include <string>

TASKDIALOGCONFIG WizardPages[4];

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

HICON applicationIcon() {
  // Lives until the process ends; a failed load leaves the pages without one.
  static const HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  return icon;
}

TASKDIALOG_BUTTON InstallButton{InstallButtonId, nullptr};

// The table's literals end with a null character and live for the whole
// process: pages point at them, never at copies.
PCWSTR text(TextId id) {
  return localized(id).data();
}

void fillPages() {
  TASKDIALOGCONFIG page{};
  page.cbSize = sizeof page;
  page.hInstance = GetModuleHandleW(nullptr);
  page.dwFlags = TDF_USE_HICON_MAIN | TDF_ALLOW_DIALOG_CANCELLATION |
                 TDF_POSITION_RELATIVE_TO_WINDOW; // 0x100A
  page.pszWindowTitle = text(TextId::WindowTitle);
  page.hMainIcon = applicationIcon();
  page.pfCallback = wizardCallback;
  page.cxWidth = 260;

  TASKDIALOGCONFIG& confirmation = WizardPages[ConfirmationPage - 1];
  confirmation = page;
  confirmation.lpCallbackData = ConfirmationPage;
  confirmation.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  confirmation.pszMainInstruction =
      text(isInstalled() ? TextId::UpdateInstruction : TextId::InstallInstruction);
  confirmation.pszContent = confirmationContent().c_str();
  confirmation.cButtons = 1;
  confirmation.pButtons = &InstallButton;

  TASKDIALOGCONFIG& progress = WizardPages[ProgressPage - 1];
  progress = page;
  progress.lpCallbackData = ProgressPage;
  progress.dwFlags = TDF_USE_HICON_MAIN | TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER |
                     TDF_POSITION_RELATIVE_TO_WINDOW; // 0x1A02: cannot be cancelled
  progress.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  progress.pszMainInstruction = text(TextId::ProgressInstruction);

  TASKDIALOGCONFIG& success = WizardPages[SuccessPage - 1];
  success = page;
  success.lpCallbackData = SuccessPage;
  success.dwFlags |= TDF_VERIFICATION_FLAG_CHECKED; // 0x110A
  success.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  success.pszMainInstruction = text(TextId::SuccessInstruction);
  success.pszContent = text(TextId::SuccessContent);
  success.pszVerificationText = text(TextId::LaunchCheckbox);

  TASKDIALOGCONFIG& failure = WizardPages[FailurePage - 1];
  failure = page;
  failure.lpCallbackData = FailurePage;
  failure.dwFlags &= ~TDF_USE_HICON_MAIN; // 0x1008: the stock error icon instead
  failure.pszMainIcon = TD_ERROR_ICON;
  failure.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  failure.pszMainInstruction = text(TextId::FailureInstruction);
}

} // namespace

int exitCodeForState(std::int32_t state) noexcept {
  if (state == InstallSucceeded)
    return 0;
  return state == InstallNotStarted ? 2 : 1;
}

int runWizard() {
  InstallButton.pszButtonText = text(TextId::InstallButton);
  fillPages();

  BOOL launch = FALSE;
  // TaskDialogIndirect from comctl32 version 6, which the manifest selects
  // (its side-by-side redirection applies to a system-folder load too). Not
  // imported: the silent road never needs it.
  const UniqueModule comctl32 = loadSystemLibrary(L"comctl32.dll");
  // Returns once the dialog has closed, or at once when it cannot be shown
  // (then the install never started). Neither the result nor the button is
  // examined: the install state says what happened.
  if (const auto showDialog =
          exportedFunction<decltype(&::TaskDialogIndirect)>(comctl32, "TaskDialogIndirect"))
    (void)showDialog(&WizardPages[ConfirmationPage - 1], nullptr, nullptr, &launch);
  if (InstallState.load() == InstallSucceeded && launch)
    launchProduct();
  return exitCodeForState(InstallState.load());
}
