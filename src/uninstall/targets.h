// What the uninstaller removes, and the checks made before anything goes.
#pragma once

#include <string>

// Where the setup puts things; any path is empty when its folder cannot be
// resolved. Finding them makes no folder.
struct UninstallTargets {
  std::wstring installDir;    // Local AppData followed by "\Programs\k-nolva"
  std::wstring startMenuLink; // the Start-menu Programs folder followed by "\k-nolva.lnk"
  std::wstring desktopLink;   // the user's desktop followed by "\k-nolva.lnk"
};
[[nodiscard]] UninstallTargets resolveUninstallTargets();

// Whether a file, folder or link is at `path`; nothing is at an empty path.
[[nodiscard]] bool pathExists(const std::wstring& path);

// False when the install directory is a junction, mount point or symbolic
// link: removing through it would reach a folder the setup did not make. A
// "Programs" parent that is one is followed, as the setup follows it
// (install_place.h).
[[nodiscard]] bool isExpectedInstallDir(const std::wstring& installDir);

// Whether the link file at `linkPath` targets exactly `target` (compared
// without regard to case), read back through IShellLinkW. A file that is not
// a link, or is missing, does not. COM must be initialised on this thread.
[[nodiscard]] bool linkPointsAt(const std::wstring& linkPath, const std::wstring& target);

// Whether any piece the setup makes is there: the install directory, the
// uninstall or protocol key, or a Start-menu or desktop link of ours.
[[nodiscard]] bool isAnythingInstalled(const UninstallTargets& targets);
