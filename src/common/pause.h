// Every timed wait of the setup and the uninstaller pauses through here, so a
// test can count the pauses and their lengths instead of timing them
// (hookPause).
#pragma once

#include <cstdint>

void pauseFor(std::uint32_t milliseconds);
