// One complete removal of k-nolva for the current user.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Removes k-nolva for the current user: waits for a running k-nolva, deletes
// the install directory, the links and the registry keys in the order of
// removal_plan.h, and tells the shell. Stores 2..100 into `progress` as it
// goes. On false, `errorText` holds one localized reason, and nothing was
// removed unless the reason lists what was left; in that case the
// uninstaller and its uninstall entry stay too, so that a second run can
// finish (should Uninstall.exe be gone beyond putting back, the entry is not
// put back either, and the reason names where Uninstall.exe was). An install
// the entry places where Local AppData no longer leads is not touched: the
// reason names its folder. With nothing installed it changes nothing and
// returns true. COM must be initialised on this thread, and the caller holds
// the install lock.
[[nodiscard]] bool removeInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText);

// The same; `refused` tells a false result that removed nothing at all (an
// install folder that leads elsewhere or that Local AppData no longer leads
// to, a running k-nolva) from one that left something.
[[nodiscard]] bool removeInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText,
                                 bool& refused);
