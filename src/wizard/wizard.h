// The interactive front end: one task dialog that moves through four pages.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>

// Runs the wizard on the main thread and returns the exit code once its
// dialog has closed: 0 installed, 1 failed, 2 cancelled. COM must be
// initialised on the calling thread.
[[nodiscard]] int runWizard();

// The confirmation page's only custom button.
inline constexpr int InstallButtonId = 100;

// lpCallbackData of each page: the only way the callback tells them apart.
enum WizardPage : LONG_PTR {
  ConfirmationPage = 1,
  ProgressPage = 2,
  SuccessPage = 3,
  FailurePage = 4,
};

// The four page records, in page order. They live for the whole process:
// the callback navigates to them long after runWizard has filled them.
extern TASKDIALOGCONFIG WizardPages[4];

// The callback shared by every page.
HRESULT CALLBACK wizardCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM lParam,
                                LONG_PTR page);

// The exit code for the install state seen after the dialog has closed.
[[nodiscard]] int exitCodeForState(std::int32_t state) noexcept;
