// How a step that the user may hear about ended, as one value.
#pragma once

#include "common/texts.h"

#include <cstdint>
#include <string>
#include <string_view>

// A success, or the one localized message that says why the step failed
// and, when a Windows call's failure is that reason, its error.
struct [[nodiscard]] StepOutcome {
  std::wstring reason;            // empty on success
  std::uint32_t windowsError = 0; // 0 on success and for reasons of our own
  [[nodiscard]] bool ok() const noexcept { return reason.empty(); }
};

[[nodiscard]] inline StepOutcome success() {
  return {};
}

// The failure told by `text` followed by `detail` (a path, a folder).
[[nodiscard]] StepOutcome failure(TextId text, std::wstring_view detail = {},
                                  std::uint32_t windowsError = 0);
