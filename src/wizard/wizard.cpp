#include "wizard/wizard.h"

#include "common/install_cells.h"
#include "common/product.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "install/install.h"
#include "install/registration.h"
#include "wizard/install_worker.h"

#include <string>

TASKDIALOGCONFIG WizardPages[4];

namespace {

// Every text a page points to: made once, kept until the process ends.
struct WizardTexts {
  std::wstring_view windowTitle;
  std::wstring_view confirmationInstruction;
  std::wstring confirmationContent;
  std::wstring_view installButton;
  std::wstring_view progressInstruction;
  std::wstring_view successInstruction;
  std::wstring_view successContent;
  std::wstring_view launchText;
  std::wstring_view failureInstruction;
};

const WizardTexts& wizardTexts() {
  static const WizardTexts texts = [] {
    WizardTexts made;
    made.windowTitle = localized(TextId::WindowTitle);
    made.confirmationInstruction =
        localized(isInstalled() ? TextId::UpdateInstruction : TextId::InstallInstruction);
    // The folder stands alone on the second line.
    made.confirmationContent = std::wstring(localized(TextId::VersionLabel)) + ProductVersion +
                               std::wstring(localized(TextId::TargetFolderSentence)) +
                               resolveInstallDir();
    made.installButton = localized(TextId::InstallButton);
    made.progressInstruction = localized(TextId::ProgressInstruction);
    made.successInstruction = localized(TextId::SuccessInstruction);
    made.successContent = localized(TextId::SuccessContent);
    made.launchText = localized(TextId::LaunchCheckbox);
    made.failureInstruction = localized(TextId::FailureInstruction);
    return made;
  }();
  return texts;
}

HICON applicationIcon() {
  // Lives until the process ends; a failed load leaves the pages without one.
  static const HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  return icon;
}

TASKDIALOG_BUTTON InstallButton{InstallButtonId, nullptr};

// The literals behind the views end with a null character.
PCWSTR cString(std::wstring_view text) {
  return text.data();
}

void fillPages(const WizardTexts& texts) {
  TASKDIALOGCONFIG page{};
  page.cbSize = sizeof page;
  page.hInstance = GetModuleHandleW(nullptr);
  page.dwFlags = TDF_USE_HICON_MAIN | TDF_ALLOW_DIALOG_CANCELLATION |
                 TDF_POSITION_RELATIVE_TO_WINDOW; // 0x100A
  page.pszWindowTitle = cString(texts.windowTitle);
  page.hMainIcon = applicationIcon();
  page.pfCallback = wizardCallback;
  page.cxWidth = 260;

  TASKDIALOGCONFIG& confirmation = WizardPages[ConfirmationPage - 1];
  confirmation = page;
  confirmation.lpCallbackData = ConfirmationPage;
  confirmation.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  confirmation.pszMainInstruction = cString(texts.confirmationInstruction);
  confirmation.pszContent = texts.confirmationContent.c_str();
  confirmation.cButtons = 1;
  confirmation.pButtons = &InstallButton;

  TASKDIALOGCONFIG& progress = WizardPages[ProgressPage - 1];
  progress = page;
  progress.lpCallbackData = ProgressPage;
  progress.dwFlags = TDF_USE_HICON_MAIN | TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER |
                     TDF_POSITION_RELATIVE_TO_WINDOW; // 0x1A02: cannot be cancelled
  progress.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  progress.pszMainInstruction = cString(texts.progressInstruction);

  TASKDIALOGCONFIG& success = WizardPages[SuccessPage - 1];
  success = page;
  success.lpCallbackData = SuccessPage;
  success.dwFlags |= TDF_VERIFICATION_FLAG_CHECKED; // 0x110A
  success.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  success.pszMainInstruction = cString(texts.successInstruction);
  success.pszContent = cString(texts.successContent);
  success.pszVerificationText = cString(texts.launchText);

  TASKDIALOGCONFIG& failure = WizardPages[FailurePage - 1];
  failure = page;
  failure.lpCallbackData = FailurePage;
  failure.dwFlags &= ~TDF_USE_HICON_MAIN; // 0x1008: the stock error icon instead
  failure.pszMainIcon = TD_ERROR_ICON;
  failure.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  failure.pszMainInstruction = cString(texts.failureInstruction);
}

// TaskDialogIndirect from comctl32 version 6, which the manifest selects.
// Loaded here rather than imported: the silent road never needs it, and the
// search is limited to the system (the manifest's side-by-side redirection
// still applies), never the folder the setup was started from.
using TaskDialogIndirectFunction = decltype(&::TaskDialogIndirect);
TaskDialogIndirectFunction taskDialogIndirect(const UniqueModule& comctl32) {
  if (!comctl32.valid())
    return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(comctl32.get(), "TaskDialogIndirect")));
}

} // namespace

int exitCodeForState(std::int32_t state) noexcept {
  if (state == InstallSucceeded)
    return 0;
  return state == InstallNotStarted ? 2 : 1;
}

int runWizard() {
  const WizardTexts& texts = wizardTexts();
  InstallButton.pszButtonText = cString(texts.installButton);
  fillPages(texts);

  BOOL launch = FALSE;
  // Returns once the dialog has closed, or at once when it cannot be shown
  // (then the install never started). Neither the result nor the button is
  // examined: the install state says what happened.
  const UniqueModule comctl32(
      LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (const auto showDialog = taskDialogIndirect(comctl32))
    (void)showDialog(&WizardPages[ConfirmationPage - 1], nullptr, nullptr, &launch);
  if (InstallState.load() == InstallSucceeded && launch)
    launchProduct();
  return exitCodeForState(InstallState.load());
}
