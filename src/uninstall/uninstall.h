// The uninstaller: removes what the setup made for the current user, and
// nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Where the setup puts things; any path is empty when its folder cannot be
// resolved.
struct UninstallTargets {
  std::wstring installDir;    // Local AppData followed by "\Programs\k-nolva"
  std::wstring startMenuLink; // the Start-menu Programs folder followed by "\k-nolva.lnk"
  std::wstring desktopLink;   // the user's desktop followed by "\k-nolva.lnk"
};
[[nodiscard]] UninstallTargets resolveUninstallTargets();

// False when the install directory or its "Programs" parent is a junction or
// a symbolic link: removing through it would reach a folder the setup did
// not make.
[[nodiscard]] bool isExpectedInstallDir(const std::wstring& installDir);

// Whether the link file at `linkPath` targets exactly `target` (compared
// without regard to case), read back through IShellLinkW. A file that is not
// a link, or is missing, does not. COM must be initialised on this thread.
[[nodiscard]] bool linkPointsAt(const std::wstring& linkPath, const std::wstring& target);

// Whether any piece the setup makes is there: the install directory, the
// uninstall or protocol key, the Start-menu link, or a desktop link of ours.
[[nodiscard]] bool isAnythingInstalled(const UninstallTargets& targets);

// What a removal could not take away, by why.
struct LeftBehind {
  // In use, or refused: a later run may remove them.
  std::vector<std::wstring> held;
  // Links that lead out of the folder and that the system cannot remove
  // without also deleting what they lead to; they stay, untouched.
  std::vector<std::wstring> links;
  [[nodiscard]] bool empty() const noexcept { return held.empty() && links.empty(); }
};

// Deletes everything below `dir`, never following a junction or symbolic
// link: such an entry is removed itself, its target is not touched, and one
// the system cannot remove alone is left and listed. A file named `keep`
// directly in `dir` stays. `onRemoved` is called after each entry that was
// removed. `dir` itself stays.
void removeFolderContents(const std::wstring& dir, const std::wstring& keep, LeftBehind& left,
                          void (*onRemoved)(void*), void* context);

// Whether the system names the object at `path` (the link itself, for a
// link it flags as one) with that path, below its parent's own name: false
// for a link it does not flag, and for a path that cannot be opened.
[[nodiscard]] bool isWhereItIsFound(const std::wstring& path);

// The number of entries removeFolderContents would visit below `dir`.
[[nodiscard]] std::uint64_t countFolderEntries(const std::wstring& dir);

// Removes k-nolva for the current user: waits for a running k-nolva, deletes
// the install directory, the links and the registry keys, and tells the
// shell. Stores 2..100 into `progress` as it goes. On false, `errorText`
// holds one localized reason, and nothing was removed unless the reason
// lists what was left; in that case the uninstaller and its uninstall entry
// stay too, so that a second run can finish. With nothing installed it
// changes nothing and returns true. COM must be initialised on this thread,
// and the caller holds the install lock.
[[nodiscard]] bool runUninstall(std::atomic<std::int32_t>& progress, std::wstring& errorText);

// The interactive road: a task dialog that asks, shows progress and the
// outcome. Returns 0 removed (or nothing to remove), 1 failed, 2 cancelled.
// Without the install lock (`locked` false) it only says that another run
// is active, and returns 1.
[[nodiscard]] int runUninstallDialog(bool locked);

// Started from inside the folder it is about to remove, the uninstaller
// runs from a copy of itself, "k-nolva-uninstall-<unique>.exe" in the
// user's temp folder, given `args` (without the program path) and
// TempCopyMarker. Waits for the copy and returns its exit code; false when
// no copy could be made or started, and then the caller goes on in place.
[[nodiscard]] bool runFromTempCopy(std::span<wchar_t* const> args, std::uint32_t& exitCode);

// The argument that tells a temporary copy that it is one.
inline constexpr wchar_t TempCopyMarker[] = L"--from-temp-copy";

// The whole uninstaller after the DLL search path is locked down: returns
// the exit code (0 removed, 1 failed, 2 cancelled).
[[nodiscard]] int runUninstaller();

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
