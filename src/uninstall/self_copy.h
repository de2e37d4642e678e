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
// Followed by the handle the copy inherits of the run that started it.
inline constexpr wchar_t FirstRunArgument[] = L"--first-run=";
// A reaper's first argument: then the first run's handle and the file.
inline constexpr wchar_t ReapArgument[] = L"--reap-after-first-run";

// Deletes the installed uninstaller at `path`. While it runs (it waits for
// its temporary copy), Windows lets it be moved but not deleted: it is then
// moved, on the same volume, into the first of uninstallerCopyFolders() that takes it as
// another "k-nolva-uninstall-<unique>.exe", hidden outside the temp folder,
// which reapMovedUninstaller or the next setup run deletes, and `movedTo`
// names it (empty when the file was deleted). True when `path` is gone.
[[nodiscard]] bool removeUninstallerFile(const std::wstring& path, std::wstring& movedTo);

// The installed uninstaller cannot be deleted while the run the user started
// (which waits for this copy) runs from it. Moved into the temp folder, it
// stays for the temp folder's clean-ups, as this copy does; moved anywhere
// else (the temp folder missing, read-only or on another drive, "Programs"
// on another drive), nothing would take it away but a later setup. Called
// by the copy once its work is done, with where its removal moved the file
// (`moved`, empty when it did not): when the file went elsewhere, starts
// this copy's own file once more as a reaper that waits for the first run
// to end and deletes it. Nothing when this copy does not run from the temp
// folder: the reaper's own file would be left instead.
void reapMovedUninstaller(std::span<wchar_t* const> args, const std::wstring& moved);

// The reaper's road: true when `args` (program path included) ask for one;
// it waits for the first run, then deletes the hidden copy it was given.
[[nodiscard]] bool reapIfAsked(std::span<wchar_t* const> args);

// Puts the uninstaller back at `path` after removeUninstallerFile: moved
// back from `movedTo`, or copied from this program (a copy of it) when it
// was deleted. True when `path` is there again.
[[nodiscard]] bool restoreUninstallerFile(const std::wstring& path, const std::wstring& movedTo);
