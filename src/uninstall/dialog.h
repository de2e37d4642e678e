// The uninstaller's interactive road: a task dialog that asks, shows
// progress and the outcome.
#pragma once

#include <cstdint>

// The page the dialog opens on.
enum class UninstallOpening {
  AnotherRunActive, // another setup or uninstaller kept the install lock
  NothingInstalled, // a lone page that says so
  Confirmation,     // the question, then progress and the outcome
};

// Which page opens: without the lock only the notice that another run is
// active; with nothing to remove only that notice.
[[nodiscard]] UninstallOpening uninstallOpening(bool locked, bool nothingInstalled) noexcept;

// The exit code once the dialog has closed: the notice of another run 1,
// nothing to remove 0, otherwise as the removal's state says (removed 0,
// failed 1, never started 2).
[[nodiscard]] int uninstallDialogExitCode(UninstallOpening opening, std::int32_t state) noexcept;

// Shows the dialog and returns its exit code. COM must be initialised on
// this thread; `locked` tells whether this run holds the install lock.
[[nodiscard]] int runUninstallDialog(bool locked);
