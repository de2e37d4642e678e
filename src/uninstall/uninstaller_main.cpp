// The choice of road: from a temporary copy, then silent or interactive.
#include "common/install_lock.h"
#include "common/unique_handles.h"
#include "driver/driver.h"
#include "uninstall/uninstall.h"

#include <shellapi.h>

#include <cwchar>

int runUninstaller() {
  int count = 0;
  // Lives until the process ends; a failed split means no arguments.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::span<wchar_t* const> args =
      argv ? std::span<wchar_t* const>(argv, static_cast<std::size_t>(count))
           : std::span<wchar_t* const>();
  const bool silent = isSilentCommandLine(args);
  bool isTempCopy = false;
  for (std::size_t i = 1; i < args.size(); ++i)
    isTempCopy = isTempCopy || std::wcscmp(args[i], TempCopyMarker) == 0;

  if (std::uint32_t exitCode = 0;
      !isTempCopy && runFromTempCopy(args.empty() ? args : args.subspan(1), exitCode))
    return static_cast<int>(exitCode);

  const ComApartment apartment;
  // Held from before the question to the end, so a setup started while the
  // dialog is open waits instead of writing into a folder about to go.
  const InstallLock lock;
  if (!silent)
    return runUninstallDialog(lock.held());
  if (!lock.held())
    return 1;
  std::atomic<std::int32_t> progress{0};
  std::wstring errorText; // a silent run shows nothing: the reason is dropped
  return runUninstall(progress, errorText) ? 0 : 1;
}
