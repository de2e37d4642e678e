// What can be known before the first write of an install, checked then, so
// that an update that could not finish fails with the old version whole:
// room on the install folder's volume, files that another program holds,
// and files where the package needs folders. What cannot be known then (the
// disk filled by another program during the install, a file opened after
// the check) still fails at its write.
#pragma once

#include "common/outcome.h"
#include "install/room.h"
#include "package/package.h"

#include <cstdint>
#include <string>
#include <vector>

// Whole MiB as the user reads them: `needed` rounded up, `available` down,
// so a shortfall never shows as two equal figures.
[[nodiscard]] std::uint64_t megabytesNeeded(std::uint64_t bytes) noexcept;
[[nodiscard]] std::uint64_t megabytesAvailable(std::uint64_t bytes) noexcept;

// The localized reasons, with their figures filled in. `volume` is how the
// user names the disk ("C:").
[[nodiscard]] std::wstring notEnoughSpaceText(const std::wstring& volume, std::uint64_t needed,
                                              std::uint64_t available);
[[nodiscard]] std::wstring notEnoughMemoryText(std::uint64_t needed);

// What the checks found that the writes go by: the way of writing the room
// allows, and which of the package's files replace one that is there.
struct WritePlan {
  WriteMode mode = WriteMode::AllBeforeSwitch;
  std::vector<bool> replaces; // by entry
};

// The checks before the first write of the files of `entries` below
// `installDir`, each asking what its write will need:
// - every folder on the way to a file is a folder or can be made (is not a
//   file);
// - a ".new" left by an earlier run can be written over (nobody holds it);
// - every file there now can be replaced: nobody has it open for its data
//   or for deletion, whatever sharing they allow, and no program runs from
//   it (a read-only file is ours to replace, and is);
// - the volume has the room for a way of writing (room.h), with the bytes
//   on the disk of each file replaced.
// A file refused as held is asked again while the holder may let go
// (held_wait.h). A failure's reason is "Could not write " and the path of
// the obstacle (the ".new", the file where a folder goes, the held file)
// with its Windows error, or the one that says a removal is running when
// the held file is the uninstaller a program runs from, or the shortfall of
// room; and nothing of the install has been changed. A volume whose free
// space cannot be read is not refused.
[[nodiscard]] StepOutcome checkBeforeWriting(const std::wstring& installDir,
                                             const std::vector<PackageEntry>& entries,
                                             WritePlan& plan);
