// What can be known before the first write of an install, checked then, so
// that an update that could not finish fails with the old version whole:
// room on the install folder's volume and files that another program holds.
// What cannot be known then (the disk filled by another program during the
// install, a file opened after the check) still fails at its write.
#pragma once

#include "package/package.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Room left free after the install, on top of what it needs: enough for the
// file system's own records of folders and for k-nolva's first start (its
// settings, caches), so that an install never leaves the disk at zero.
inline constexpr std::uint64_t SpaceMarginBytes = 16ull << 20;

// The free bytes the files of `sizes` need on a volume of `clusterBytes`
// clusters (0: unknown, taken as 4096): each file rounded up to whole
// clusters, one cluster more per file for its name and record, and the
// margin. No credit is taken for the old versions the files replace, so this
// covers every ".new" alive at once and those the writers hold ahead of the
// renames: each byte of the package is on the disk at most once beside what
// is already there.
[[nodiscard]] std::uint64_t spaceNeeded(std::span<const std::uint64_t> sizes,
                                        std::uint64_t clusterBytes) noexcept;

// Whole MiB as the user reads them: `needed` rounded up, `available` down,
// so a shortfall never shows as two equal figures.
[[nodiscard]] std::uint64_t megabytesNeeded(std::uint64_t bytes) noexcept;
[[nodiscard]] std::uint64_t megabytesAvailable(std::uint64_t bytes) noexcept;

// The localized reasons, with their figures filled in. `volume` is how the
// user names the disk ("C:").
[[nodiscard]] std::wstring notEnoughSpaceText(const std::wstring& volume, std::uint64_t needed,
                                              std::uint64_t available);
[[nodiscard]] std::wstring notEnoughMemoryText(std::uint64_t needed);

// The checks before the first write of the files of `entries` below
// `installDir`: the volume has spaceNeeded free, and every file that exists
// there now can be opened for the rename that replaces it (no other program
// holds it without sharing delete). On false `reason` holds the localized
// message ("Could not write " and the path for a held file, with its Windows
// error in `systemError`) and nothing has been changed. A volume whose free
// space cannot be read is not refused.
[[nodiscard]] bool checkBeforeWriting(const std::wstring& installDir,
                                      const std::vector<PackageEntry>& entries,
                                      std::wstring& reason, std::uint32_t& systemError);
