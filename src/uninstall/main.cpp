// The uninstaller's entry point.
#include "uninstall/run_uninstaller.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Every DLL loaded on the uninstaller's behalf comes from the system
  // folder, never from the folder it runs from (the temp folder, at times).
  (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return runUninstaller();
}
