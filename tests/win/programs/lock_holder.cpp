// Holds the install lock as a run of the setup or the uninstaller does, until
// it is killed: "lock_holder.exe READY" makes the file READY once it holds it.
// Exit code 1 when it cannot take the lock.
#include "common/command_line.h"
#include "common/install_lock.h"
#include "common/unique_handles.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::span<wchar_t* const> args = processArguments();
  const InstallLock lock;
  if (args.size() != 2 || !lock.held())
    return 1;
  (void)UniqueFile(CreateFileW(args[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  Sleep(INFINITE);
  return 0;
}
