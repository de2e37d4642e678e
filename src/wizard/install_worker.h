// The thread that runs the install while the progress page shows, and the
// start of k-nolva after the dialog has closed.
#pragma once

// Stores 1 in InstallState and starts the detached worker. When the system
// refuses the thread, the install is over before it began: the reason goes
// to InstallErrorText and 3 to InstallState, so the next tick shows the
// failure page instead of leaving the progress page open for good.
void startInstallWorker() noexcept;

// The worker's body: its own COM apartment, runInstall with the shared
// cells, then 2 or 3 in InstallState.
void installWorker();

// Opens the installed KNolva.exe with the install directory as working
// directory. The result is not examined.
void launchProduct();

// Makes the next startInstallWorker behave as if the thread could not be
// created.
void failNextWorkerStartForTesting() noexcept;
