// The uninstaller's own file: it runs from a copy of itself, and its
// installed file goes last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Started from inside the folder it is about to remove, the uninstaller
// runs from a copy of itself, "k-nolva-uninstall-<unique>.exe" in the first
// of uninstallerCopyFolders() that takes it, given `args` (without the program path) and
// TempCopyMarker. Waits for the copy, deletes it, and gives firstRunExitCode
// of what it returned; false when no copy could be made or started, and then
// the caller goes on in place. COM must not be in use on this thread.
[[nodiscard]] bool runFromTempCopy(std::span<wchar_t* const> args, std::uint32_t& exitCode);

// What the run that the user started returns, from its copy's exit code and
// whether anything of k-nolva is still there afterwards: a success only when
// the copy said so and nothing is left (a copy killed from outside may end
// with any code); any code but the three the copy gives is a failure.
[[nodiscard]] std::uint32_t firstRunExitCode(std::uint32_t copyCode, bool anythingInstalled);

// The argument that tells a temporary copy that it is one.
inline constexpr wchar_t TempCopyMarker[] = L"--from-temp-copy";

// Deletes the installed uninstaller at `path`. While it runs (it waits for
// its temporary copy), Windows lets it be moved but not deleted: it is then
// moved, on the same volume, into the first of uninstallerCopyFolders() that takes it as
// another "k-nolva-uninstall-<unique>.exe", which the next setup run
// deletes, and `movedTo` names it (empty when the file was deleted). True
// when `path` is gone.
[[nodiscard]] bool removeUninstallerFile(const std::wstring& path, std::wstring& movedTo);

// Puts the uninstaller back at `path` after removeUninstallerFile: moved
// back from `movedTo`, or copied from this program (a copy of it) when it
// was deleted. True when `path` is there again.
[[nodiscard]] bool restoreUninstallerFile(const std::wstring& path, const std::wstring& movedTo);
