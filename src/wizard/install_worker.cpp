#include "wizard/install_worker.h"

#include "common/install_cells.h"
#include "common/product.h"
#include "common/texts.h"
#include "common/unique_handles.h"
#include "install/install.h"

#include <shellapi.h>

#include <system_error>
#include <thread>

namespace {

std::atomic<bool> FailNextWorkerStart{false};

} // namespace

void failNextWorkerStartForTesting() noexcept {
  FailNextWorkerStart.store(true);
}

void installWorker() {
  bool installed;
  {
    const ComApartment apartment; // the shortcut step creates COM objects here
    installed = runInstall(InstallProgress, InstallErrorText);
  }
  // Publishes the error text written before it.
  InstallState.store(installed ? InstallSucceeded : InstallFailed);
}

void startInstallWorker() noexcept {
  // Only the main thread moves the state from 0 to 1, before the worker exists.
  InstallState.store(InstallRunning);
  try {
    if (FailNextWorkerStart.exchange(false))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(installWorker).detach();
  } catch (const std::system_error&) {
    InstallErrorText = localized(TextId::WorkerNotStarted);
    InstallState.store(InstallFailed);
  }
}

void launchProduct() {
  const std::wstring installDir = resolveInstallDir();
  const std::wstring exePath = installDir + L"\\" + MainExecutableName;
  (void)ShellExecuteW(nullptr, L"open", exePath.c_str(), nullptr, installDir.c_str(),
                      SW_SHOWNORMAL);
}
