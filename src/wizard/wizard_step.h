// What the wizard's callback does, decided without a dialog: one step from
// (notification, page, button, install state) to the messages to send, in
// order, and the callback's result. The callback only carries it out.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

enum class WizardAction {
  DisableCancel,    // TDM_ENABLE_BUTTON IDCANCEL FALSE
  SetProgressRange, // TDM_SET_PROGRESS_BAR_RANGE 0..100
  StartInstall,     // store 1 in InstallState, start the worker
  SetProgressPos,   // TDM_SET_PROGRESS_BAR_POS with InstallProgress
  ShowFailureText,  // point the failure page's content at InstallErrorText
  NavigateProgress, // TDM_NAVIGATE_PAGE to the progress page
  NavigateSuccess,  // ... to the success page
  NavigateFailure,  // ... to the failure page
};

struct WizardStep {
  std::array<WizardAction, 4> actions{};
  std::size_t count = 0;
  HRESULT result = S_OK;
};

[[nodiscard]] WizardStep wizardStep(UINT notification, LONG_PTR page, WPARAM button,
                                    std::int32_t state) noexcept;
