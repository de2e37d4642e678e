// What the setup and the uninstaller tell whoever started them: the process
// exit code, the only result a caller gets back.
#pragma once

enum ExitCode : int {
  ExitSucceeded = 0, // installed, or removed (also: nothing was there to remove)
  ExitFailed = 1,
  ExitCancelled = 2, // the user left before anything started
};
