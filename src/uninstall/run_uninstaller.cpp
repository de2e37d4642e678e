// The uninstaller's run: a temporary copy, then one of the two roads, each
// taking the install lock for its removal.
#include "uninstall/run_uninstaller.h"

#include "common/command_line.h"
#include "common/exit_code.h"
#include "common/install_lock.h"
#include "common/unique_handles.h"
#include "uninstall/dialog.h"
#include "uninstall/removal.h"
#include "uninstall/self_copy.h"

#include <atomic>
#include <cwchar>
#include <string>
#include <utility>

namespace {

// The exit code; `movedUninstaller` as the removal's outcome gave it.
int runUninstallerHere(bool silent, std::wstring& movedUninstaller) {
  const ComApartment apartment;
  // The dialog asks first and takes the lock once the user confirms.
  if (!silent)
    return runUninstallDialog(movedUninstaller);
  const InstallLock lock;
  if (!lock.held())
    return ExitFailed;
  std::atomic<std::int32_t> progress{0};
  // A silent run shows nothing: the reason is dropped.
  RemovalOutcome removal = removeInstallation(progress);
  movedUninstaller = std::move(removal.movedUninstaller);
  return removal.outcome.ok() ? ExitSucceeded : ExitFailed;
}

} // namespace

int runUninstaller() {
  const std::span<wchar_t* const> args = processArguments();
  if (reapIfAsked(args))
    return ExitSucceeded;
  const bool silent = isSilentCommandLine(args);
  bool isTempCopy = false;
  for (std::size_t i = 1; i < args.size(); ++i)
    isTempCopy = isTempCopy || std::wcscmp(args[i], TempCopyMarker) == 0;

  if (std::uint32_t exitCode = 0;
      !isTempCopy && runFromTempCopy(args.empty() ? args : args.subspan(1), exitCode))
    return static_cast<int>(exitCode);

  std::wstring movedUninstaller;
  const int exitCode = runUninstallerHere(silent, movedUninstaller);
  // Only after a whole removal: otherwise the moved file may be the one
  // uninstaller left.
  if (exitCode == ExitSucceeded)
    reapMovedUninstaller(args, movedUninstaller);
  return exitCode;
}
