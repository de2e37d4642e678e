#include "driver/driver.h"
#include "install/install.h"
#include "wizard/wizard.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace {

bool silentRequested() {
  int count = 0;
  // Lives until the process ends; a failed split means no arguments.
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args)
    return false;
  return isSilentCommandLine(std::span<wchar_t* const>(args, static_cast<std::size_t>(count)));
}

} // namespace

int runSetup() {
  const bool silent = silentRequested();
  // The main thread stays in its apartment until the process ends.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  removeLeftoverUninstallers();
  if (!silent)
    return runWizard();
  std::atomic<std::int32_t> progress{0};
  std::wstring errorText; // a silent run shows nothing: the reason is dropped
  return runInstall(progress, errorText) ? 0 : 1;
}
