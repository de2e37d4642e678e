#include "install/held_wait.h"

#include <algorithm>

namespace {

// The Windows errors by number: the plan is built without Windows' headers.
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t SharingViolation = 32;
constexpr std::uint32_t LockViolation = 33;
constexpr std::uint32_t DeletePending = 303;
constexpr std::uint32_t UserMappedFile = 1224;

constexpr std::uint32_t FirstPause = 20;
constexpr std::uint32_t LongestPause = 500;

} // namespace

bool mayBeHeldForAMoment(std::uint32_t error) noexcept {
  return error == AccessDenied || error == SharingViolation || error == LockViolation ||
         error == DeletePending || error == UserMappedFile;
}

std::optional<std::uint32_t> nextPause(std::uint32_t waited) noexcept {
  if (waited >= HeldWaitMilliseconds)
    return std::nullopt;
  // Each pause as long as all before it: 20, 20, 40, 80, ... up to 500.
  const std::uint32_t pause = std::clamp(waited, FirstPause, LongestPause);
  return std::min(pause, HeldWaitMilliseconds - waited);
}
