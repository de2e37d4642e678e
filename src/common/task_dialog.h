// The task dialog both programs show: four page records made from one
// template, and the call that shows them.
#pragma once

#include "common/dialog_step.h"
#include "common/texts.h"

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The page records, at `page - 1` for each DialogPageId. They must outlive the
// dialog: it navigates to them long after they were filled.
using DialogPages = std::array<TASKDIALOGCONFIG, DialogPageCount>;

// A text for a page to point at: every text of the table ends with a null
// and lives for the whole process.
[[nodiscard]] PCWSTR pageText(TextId id) noexcept;

// Fills every page with what the programs' pages share: `windowTitle`, the
// product's icon, `callback`, the width, each page's lpCallbackData, flags
// and common buttons. The confirmation page offers `startButton` beside
// Cancel, the progress page cannot be cancelled, the outcome pages close,
// and the failure page shows the stock error icon. Instructions and
// contents are the caller's.
void fillDialogPages(DialogPages& pages, TextId windowTitle, PFTASKDIALOGCALLBACK callback,
                     const TASKDIALOG_BUTTON& startButton);

// Shows the dialog from `first` and returns once it has closed: false when
// it could not be shown at all. `verificationChecked` (may be null) receives
// the state of the page's check box.
bool showTaskDialog(const TASKDIALOGCONFIG& first, BOOL* verificationChecked);

// What a dialog's pages and actions work on: the program's page records, the
// cells its worker shares with the dialog's thread, and the start of that
// worker (which stores WorkRunning first).
struct DialogWork {
  DialogPages& pages;
  const std::atomic<std::int32_t>& progress;
  const std::atomic<std::int32_t>& state;
  const std::wstring& errorText; // read only once the state is WorkFailed
  void (*start)() noexcept;
};

// The whole of a dialog callback: decides with dialogStep, then sends the
// messages. Returns the callback's result.
HRESULT carryOutDialogStep(HWND dialog, UINT notification, WPARAM button, LONG_PTR page,
                           const DialogWork& work);
