// The uninstaller's choice of road: from a temporary copy, then silent or
// interactive.
#pragma once

// The whole uninstaller after the DLL search path is locked down: returns
// the exit code (ExitSucceeded removed or nothing to remove, ExitFailed,
// ExitCancelled).
[[nodiscard]] int runUninstaller();
