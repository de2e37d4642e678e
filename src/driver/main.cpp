// The setup's entry point.
#include "driver/driver.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all: every DLL loaded on the setup's behalf from now on comes
  // from the system folder, never from the folder the setup was downloaded to.
  (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return runSetup();
}
