// The interactive front end: one task dialog that moves through four pages.
#pragma once

#include "common/dialog_step.h"
#include "common/task_dialog.h"

#include <windows.h>

#include <commctrl.h>

// Runs the wizard on the main thread and returns the exit code once its
// dialog has closed: 0 installed, 1 failed, 2 cancelled. COM must be
// initialised on the calling thread.
[[nodiscard]] int runWizard();

// The confirmation page's Install button.
inline constexpr int InstallButtonId = StartButtonId;

// The four page records. They live for the whole process: the callback
// navigates to them long after runWizard has filled them.
extern DialogPages WizardPages;

// The callback shared by every page.
HRESULT CALLBACK wizardCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM lParam,
                                LONG_PTR page);
