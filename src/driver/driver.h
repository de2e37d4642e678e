// The setup driver: start-up clean-up and the choice of road.
#pragma once

// Deletes every "k-nolva-uninstall-*.exe" in the temp folder, and every
// hidden one in the other uninstallerCopyFolders(), that can be deleted.
// Best effort and silent.
void removeLeftoverUninstallers();

// The whole run after the DLL search path is locked down: returns the exit
// code (ExitSucceeded installed, ExitFailed, ExitCancelled).
[[nodiscard]] int runSetup();
