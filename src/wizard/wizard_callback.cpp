// The wizard's callback: the dialogs' shared step over the wizard's pages and
// cells.
#include "wizard/install_cells.h"
#include "wizard/install_worker.h"
#include "wizard/wizard.h"

HRESULT CALLBACK wizardCallback(HWND dialog, UINT notification, WPARAM wParam, LPARAM,
                                LONG_PTR page) {
  static const DialogWork work{WizardPages, InstallProgress, InstallState, InstallErrorText,
                               startInstallWorker};
  return carryOutDialogStep(dialog, notification, wParam, page, work);
}
