#include "common/outcome.h"

#include <utility>

StepOutcome failure(TextId text, std::wstring_view detail, std::uint32_t windowsError) {
  std::wstring reason(localized(text));
  reason += detail;
  return {std::move(reason), windowsError};
}
