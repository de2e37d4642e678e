// One complete installation for the current user.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Installs k-nolva: resolves the install directory, waits for a running
// k-nolva to close, loads and validates the package, writes every file,
// registers the product and writes the shortcuts. The files' ".new" siblings
// are written on several threads: all of them before any file is switched
// into place where the volume has the room (writeAllThenSwitch), else in
// package order (writeFilesInOrder). Stores 2, 45, 45..90, 95 and 100 into
// `progress` as it goes. On false, `errorText` holds
// the one localized reason, and `systemError` the Windows error of the call
// that failed when a file could not be written (0 for every other reason and
// on success); on true `errorText` is left untouched. COM must be
// initialised on the calling thread as a single-threaded apartment.
[[nodiscard]] bool runInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText,
                              std::uint32_t& systemError);

// The same, for a caller that shows only the reason.
[[nodiscard]] bool runInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText);
