#include "wizard/install_worker.h"

#include "common/dialog_step.h"
#include "common/dialog_worker.h"
#include "common/known_folders.h"
#include "common/product.h"
#include "common/unique_handles.h"
#include "install/install.h"
#include "wizard/install_cells.h"

#include <shellapi.h>

void installWorker() {
  bool installed;
  {
    const ComApartment apartment; // the shortcut step creates COM objects here
    installed = runInstall(InstallProgress, InstallErrorText);
  }
  // Publishes the error text written before it.
  InstallState.store(installed ? WorkSucceeded : WorkFailed);
}

void startInstallWorker() noexcept {
  startDialogWorker(installWorker, InstallState, InstallErrorText, TextId::WorkerNotStarted);
}

void launchProduct() {
  const std::wstring installDir = resolveInstallDir();
  const std::wstring exePath = installDir + L"\\" + MainExecutableName;
  (void)ShellExecuteW(nullptr, L"open", exePath.c_str(), nullptr, installDir.c_str(),
                      SW_SHOWNORMAL);
}
