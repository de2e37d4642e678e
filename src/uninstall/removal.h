// One complete removal of k-nolva for the current user.
#pragma once

#include "common/outcome.h"

#include <atomic>
#include <cstdint>
#include <string>

// How a removal ended: a success, or the one localized reason, and whether
// nothing at all was removed (`refused`: an install folder that leads
// elsewhere or that Local AppData no longer leads to, a running k-nolva)
// or something was left. `movedUninstaller`: where the installed
// Uninstall.exe was moved, while the run the user started still runs from
// it (see removeUninstallerFile); empty when it was deleted, put back, or
// never touched.
struct RemovalOutcome {
  StepOutcome outcome;
  bool refused = false;
  std::wstring movedUninstaller;
};

// Removes k-nolva for the current user: waits for a running k-nolva, deletes
// the install directory, the links and the registry keys in the order of
// removal_plan.h, and tells the shell. Stores 2..100 into `progress` as it
// goes. On failure nothing was removed unless the reason lists what was
// left; in that case the uninstaller and its uninstall entry stay too, so
// that a second run can finish (should Uninstall.exe be gone beyond putting
// back, the entry is not put back either, and the reason names where
// Uninstall.exe was). An install the entry places where Local AppData no
// longer leads is not touched: the reason names its folder. With nothing
// installed it changes nothing and succeeds. COM must be initialised on this
// thread, and the caller holds the install lock.
[[nodiscard]] RemovalOutcome removeInstallation(std::atomic<std::int32_t>& progress);

// The same, for a caller that keeps only the reason: on false `errorText`
// holds it; on true it is left untouched.
[[nodiscard]] bool removeInstallation(std::atomic<std::int32_t>& progress, std::wstring& errorText);
