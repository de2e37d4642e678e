// One complete installation for the current user, and the pieces it is made
// of that other steps reuse.
#pragma once

#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// Installs k-nolva: resolves the install directory, waits for a running
// k-nolva to close, loads and validates the package, writes every file,
// registers the product and writes the shortcuts. The files' ".new" siblings
// are written on several threads, the renames onto the targets happen in
// package order on the calling thread (see writeFilesInOrder). Stores 2, 45, 45..90, 95
// and 100 into `progress` as it goes. On false, `errorText` holds the one
// localized reason; on true it is left untouched. COM must be initialised on
// the calling thread as a single-threaded apartment.
[[nodiscard]] bool runInstall(std::atomic<std::int32_t>& progress, std::wstring& errorText);

// Local AppData followed by "\Programs\k-nolva"; empty when Local AppData
// cannot be resolved. Computed afresh at every call.
[[nodiscard]] std::wstring resolveInstallDir();

// The current user's known folder, created if missing; empty on failure.
[[nodiscard]] std::wstring knownFolderPath(REFKNOWNFOLDERID folder);

// Writes `count` bytes from `data` to `path` through a ".new" sibling that
// then replaces the target. True when `path` holds exactly these bytes; on
// false the target is as it was and no ".new" file is left. `data` is not
// read when `count` is 0.
[[nodiscard]] bool writeFileReplacing(const std::wstring& path, const std::uint8_t* data,
                                      std::uint64_t count);

// Asks a running k-nolva to close and waits up to about 5 seconds. True when
// it is not running (any more).
[[nodiscard]] bool waitForRunningProductToClose();

// Called with every value runInstall stores, after it is stored, so a test can
// see the whole sequence. Null (the default) turns it off.
void setProgressObserverForTesting(void (*observer)(std::int32_t value)) noexcept;

// Makes runInstall write with this many threads (the calling one included)
// instead of one per core; 0 (the default) goes back to one per core.
void setWriterCountForTesting(unsigned writers) noexcept;
