#include "wizard/wizard.h"

#include "common/install_cells.h"

// The task-dialog pages are not built yet: no dialog can be shown, so the
// install never starts, which is the cancelled outcome.
int runWizard() {
  const std::int32_t state = InstallState.load();
  if (state == InstallSucceeded)
    return 0;
  return state == InstallNotStarted ? 2 : 1;
}
