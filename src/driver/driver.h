// The setup driver: command line, start-up clean-up, and the choice of road.
#pragma once

#include <span>

// True when an argument after the program path is "/S" or "--silent",
// compared whole and ignoring ASCII case. `args` includes the program path.
[[nodiscard]] bool isSilentCommandLine(std::span<wchar_t* const> args) noexcept;

// Deletes every "k-nolva-uninstall-*.exe" in the user's temp folder that can
// be deleted. Best effort and silent.
void removeLeftoverUninstallers();

// The whole run after the DLL search path is locked down: returns the exit
// code (0 installed, 1 failed, 2 cancelled).
[[nodiscard]] int runSetup();
