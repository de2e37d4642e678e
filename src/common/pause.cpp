#include "common/pause.h"

#include <windows.h>

#include <atomic>

namespace {

// Set by a test on its own thread, read on the waiting one.
std::atomic<void (*)(std::uint32_t)> PauseHook{nullptr};

} // namespace

void pauseFor(std::uint32_t milliseconds) {
  if (const auto hook = PauseHook.load())
    hook(milliseconds);
  else
    Sleep(milliseconds);
}

void setPauseHookForTesting(void (*hook)(std::uint32_t)) noexcept {
  PauseHook.store(hook);
}
