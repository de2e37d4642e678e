#include "common/pause.h"

#include "common/test_hooks.h"

#include <windows.h>

void pauseFor(std::uint32_t milliseconds) {
  if (!hookPause(milliseconds))
    Sleep(milliseconds);
}
