// The thread that runs the install while the progress page shows, and the
// start of k-nolva after the dialog has closed.
#pragma once

// Stores WorkRunning in InstallState and starts the detached worker. When
// the system refuses the thread, the install is over before it began: the
// reason goes to InstallErrorText and WorkFailed to InstallState, so the
// next tick shows the failure page instead of leaving the progress page open
// for good.
void startInstallWorker() noexcept;

// The worker's body: its own COM apartment, runInstall with the shared
// cells, then WorkSucceeded or WorkFailed in InstallState.
void installWorker();

// Opens the installed KNolva.exe with the install directory as working
// directory. The result is not examined.
void launchProduct();
