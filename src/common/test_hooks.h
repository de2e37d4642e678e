// Where a test watches or steers the programs from inside, all in one place.
//
// The programs ask the hooks in the first half. A shipped executable links
// test_hooks_shipped.cpp, whose answers never watch or steer anything; a
// test executable links tests/hooks/test_hooks.cpp instead, whose answers
// the setters in the second half choose. No library links either, so the
// choice is the executable's, and a shipped program that called a setter
// would not link.
#pragma once

#include <cstdint>

// Called with every progress value the install routine stores, after it is
// stored.
void hookProgressStored(std::int32_t value) noexcept;

// Called instead of sleeping, with the pause's length in milliseconds, on the
// pausing thread: true when the test took the pause, and nothing sleeps.
[[nodiscard]] bool hookPause(std::uint32_t milliseconds) noexcept;

// The module whose "PAYLOAD" the setup reads (an HMODULE); null: its own.
[[nodiscard]] void* hookPackageModule() noexcept;

// True when the next worker thread a dialog starts must be taken as refused
// by the system; answers true once per request.
[[nodiscard]] bool hookFailThreadStart() noexcept;

// How many threads write the install's files, the calling one included; 0
// (unless a test chose a number): one per core.
[[nodiscard]] unsigned hookWriterCount() noexcept;

// True when the install must write its files one at a time in package
// order, as on a volume without room for the new files beside the old ones;
// false (unless a test chose it): as the room allows.
[[nodiscard]] bool hookWriteInPackageOrder() noexcept;

// The LZMS decoder's x86 road (an LzmsX86Road); 0, the widest, unless a test
// chose another.
[[nodiscard]] int hookLzmsX86Road() noexcept;

// Called by the uninstaller before each step of its removal, with the
// step's number (a RemovalStep), on the removing thread.
void hookRemovalStep(int step) noexcept;

// True when the loader must take its buffer for the decompressed package as
// refused by the system, as a machine short of memory would; answers true
// once per request.
[[nodiscard]] bool hookRefusePackageBuffer() noexcept;

// Called by the install routine once the checks before the first write have
// passed, before anything is written: where a test makes what those checks
// cannot foresee (a file opened, the disk filled by another program).
void hookChecksPassed() noexcept;

// Called by a writer ahead before it writes a file, on its thread; the one
// hook that may throw: where a test makes the writer's allocations fail.
void hookWritingAhead();

// Called as the switch of the staged files into place begins (true) and
// once every file is in place (false), on the installing thread: where a
// test or the benchmark sees the only moment a stop could cut an update.
void hookSwitching(bool starting) noexcept;

// Called after a file's write failed and its ".new" is gone, with the
// target's path: where a test puts another program's file at that name.
void hookWriteFailed(const wchar_t* target) noexcept;

// The deletion of a registry key's tree that the uninstaller uses, with
// RegDeleteTreeW's arguments (the parent an HKEY) and result; null:
// RegDeleteTreeW itself. Where a test puts Windows' own order (a key's
// values before its subkeys), which Wine's does not keep.
using KeyTreeDeletion = long (*)(void* parent, const wchar_t* subkey);
[[nodiscard]] KeyTreeDeletion hookKeyTreeDeletion() noexcept;

// The free bytes the install's checks take for the install folder's volume
// in place of the system's answer: false (unless a test chose a figure),
// the system's. Where a test puts a nearly full disk without mounting one,
// as on a Windows machine the check kit runs on.
[[nodiscard]] bool hookFreeSpace(std::uint64_t& bytes) noexcept;

// For tests only. Null observer or hook, null module: the shipped answer.
void setProgressObserverForTesting(void (*observer)(std::int32_t value)) noexcept;
void setPauseHookForTesting(void (*hook)(std::uint32_t milliseconds)) noexcept;
void setPackageModuleForTesting(void* module) noexcept;
void failNextWorkerStartForTesting() noexcept;
void setLzmsX86RoadForTesting(int road) noexcept;
void setWriterCountForTesting(unsigned writers) noexcept;
void writeInPackageOrderForTesting(bool inOrder) noexcept;
void setRemovalStepHookForTesting(void (*hook)(int step)) noexcept;
void refuseNextPackageBufferForTesting() noexcept;
void setChecksPassedHookForTesting(void (*hook)()) noexcept;
void setWritingAheadHookForTesting(void (*hook)()) noexcept;
void setWriteFailedHookForTesting(void (*hook)(const wchar_t* target)) noexcept;
void setSwitchingHookForTesting(void (*hook)(bool starting)) noexcept;
void setKeyTreeDeletionForTesting(KeyTreeDeletion deletion) noexcept;
// A figure of free bytes for hookFreeSpace; none: the system's again.
void setFreeSpaceForTesting(std::uint64_t bytes) noexcept;
void forgetFreeSpaceForTesting() noexcept;
