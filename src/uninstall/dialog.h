// The uninstaller's interactive road: a task dialog that asks, shows
// progress and the outcome.
#pragma once

#include <cstdint>
#include <string>

// The page the dialog opens on.
enum class UninstallOpening {
  NothingInstalled, // a lone page that says so
  Confirmation,     // the question, then progress and the outcome
};

// Which page opens: with nothing to remove only that notice, otherwise the
// question. Another run is not waited for here: the removal takes the
// install lock once the user confirms.
[[nodiscard]] UninstallOpening uninstallOpening(bool nothingInstalled) noexcept;

// The exit code once the dialog has closed: nothing to remove 0, otherwise
// as the removal's state says (removed 0, failed or refused by another run
// 1, never started 2).
[[nodiscard]] int uninstallDialogExitCode(UninstallOpening opening, std::int32_t state) noexcept;

// Shows the dialog and returns its exit code, with `movedUninstaller` as
// the removal's outcome gave it (RemovalOutcome). COM must be initialised on
// this thread; the install lock is taken by the removal, on its own thread.
[[nodiscard]] int runUninstallDialog(std::wstring& movedUninstaller);
