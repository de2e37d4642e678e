// The setup with one difference, for looking at its pages: the install
// pauses once its progress is part-way, so the progress page can be seen
// (and captured) with the bar neither empty nor full.
#include "common/test_hooks.h"
#include "driver/driver.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Once: an application of a hundred files passes many values on the way.
  setProgressObserverForTesting([](std::int32_t value) {
    static bool paused = false;
    if (value > 45 && value < 90 && !paused) {
      paused = true;
      Sleep(6000);
    }
  });
  return runSetup();
}
