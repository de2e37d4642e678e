// What the dialogs of both programs do on each notification, decided without
// a dialog. The setup's wizard and the uninstaller's dialog are the same
// four pages (confirmation, progress, success, failure) around one piece of
// work on a worker thread: one step from (notification, page, button, work
// state) to the messages to send, in order, and the callback's result. Each
// program's callback only carries it out.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstddef>
#include <cstdint>

// lpCallbackData of each page: the only way a callback tells them apart.
// Each program keeps its page records in this order, at `page - 1`.
enum DialogPageId : LONG_PTR {
  ConfirmationPage = 1,
  ProgressPage = 2,
  SuccessPage = 3,
  FailurePage = 4,
};
inline constexpr std::size_t DialogPageCount = 4;

// The confirmation page's only custom button: Install, or Uninstall.
inline constexpr int StartButtonId = 100;

// The work's state, shared by the dialog's thread and the worker.
enum : std::int32_t {
  WorkNotStarted = 0,
  WorkRunning = 1,
  WorkSucceeded = 2,
  WorkFailed = 3,
};

enum class DialogAction {
  DisableCancel,    // TDM_ENABLE_BUTTON IDCANCEL FALSE
  SetProgressRange, // TDM_SET_PROGRESS_BAR_RANGE 0..100
  StartWork,        // store WorkRunning, start the worker
  SetProgressPos,   // TDM_SET_PROGRESS_BAR_POS with the work's progress
  ShowFailureText,  // point the failure page's content at the work's reason
  NavigateProgress, // TDM_NAVIGATE_PAGE to the progress page
  NavigateSuccess,  // ... to the success page
  NavigateFailure,  // ... to the failure page
};

struct DialogStep {
  std::array<DialogAction, 4> actions{};
  std::size_t count = 0;
  HRESULT result = S_OK;
};

// Appends `action` to `step`: false, with `step` unchanged, once it holds
// as many actions as it has room for.
[[nodiscard]] bool addAction(DialogStep& step, DialogAction action) noexcept;

[[nodiscard]] DialogStep dialogStep(UINT notification, LONG_PTR page, WPARAM button,
                                    std::int32_t state) noexcept;

// The exit code for the work's state once the dialog has closed: succeeded
// 0, never started 2 (the user left), anything else 1.
[[nodiscard]] int exitCodeForState(std::int32_t state) noexcept;
