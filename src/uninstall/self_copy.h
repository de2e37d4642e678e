// The uninstaller's own file: it runs from a copy of itself, and its
// installed file goes last.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Started from inside the folder it is about to remove, the uninstaller
// runs from a copy of itself, "k-nolva-uninstall-<unique>.exe" in the
// user's temp folder, given `args` (without the program path) and
// TempCopyMarker. Waits for the copy and returns its exit code; false when
// no copy could be made or started, and then the caller goes on in place.
[[nodiscard]] bool runFromTempCopy(std::span<wchar_t* const> args, std::uint32_t& exitCode);

// The argument that tells a temporary copy that it is one.
inline constexpr wchar_t TempCopyMarker[] = L"--from-temp-copy";

// Deletes the installed uninstaller at `path`. While it runs (it waits for
// its temporary copy), Windows lets it be moved but not deleted: it is then
// moved into the temp folder as another "k-nolva-uninstall-<unique>.exe",
// which the next setup run deletes, and `movedTo` names it (empty when the
// file was deleted). True when `path` is gone.
[[nodiscard]] bool removeUninstallerFile(const std::wstring& path, std::wstring& movedTo);

// Puts the uninstaller back at `path` after removeUninstallerFile: moved
// back from `movedTo`, or copied from this program (a copy of it) when it
// was deleted. True when `path` is there again.
[[nodiscard]] bool restoreUninstallerFile(const std::wstring& path, const std::wstring& movedTo);
