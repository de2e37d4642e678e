// The setup's run: the command line, COM, the start-up clean-up, then one of
// the two roads.
#include "common/command_line.h"
#include "common/exit_code.h"
#include "driver/driver.h"
#include "install/install.h"
#include "wizard/wizard.h"

#include <objbase.h>

#include <atomic>
#include <string>

int runSetup() {
  const bool silent = isSilentCommandLine(processArguments());
  // The main thread stays in its apartment until the process ends.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  removeLeftoverUninstallers();
  if (!silent)
    return runWizard();
  std::atomic<std::int32_t> progress{0};
  std::wstring errorText; // a silent run shows nothing: the reason is dropped
  return runInstall(progress, errorText) ? ExitSucceeded : ExitFailed;
}
