// Every timed wait of the setup and the uninstaller pauses through here, so a
// test can count the pauses and their lengths instead of timing them.
#pragma once

#include <cstdint>

// Sleeps for `milliseconds`, or hands the length to the test's hook.
void pauseFor(std::uint32_t milliseconds);

// Called instead of sleeping, with each pause's length, on the pausing
// thread. Null (the default) sleeps.
void setPauseHookForTesting(void (*hook)(std::uint32_t milliseconds)) noexcept;
