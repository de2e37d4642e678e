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

namespace {

int runUninstallerHere(bool silent) {
  const ComApartment apartment;
  // The dialog asks first and takes the lock once the user confirms.
  if (!silent)
    return runUninstallDialog();
  const InstallLock lock;
  if (!lock.held())
    return ExitFailed;
  std::atomic<std::int32_t> progress{0};
  std::wstring errorText; // a silent run shows nothing: the reason is dropped
  return removeInstallation(progress, errorText) ? ExitSucceeded : ExitFailed;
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

  const int exitCode = runUninstallerHere(silent);
  // Only after a whole removal: otherwise the moved file may be the one
  // uninstaller left.
  if (exitCode == ExitSucceeded)
    reapMovedUninstaller(args);
  return exitCode;
}
