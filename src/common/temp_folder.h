// The folders where the uninstaller's temporary copies live.
#pragma once

#include <string>
#include <vector>

// The temp folder with its trailing backslash; empty when there is none or
// when it does not fit even a buffer of the length Windows asks for.
[[nodiscard]] std::wstring tempFolderPath();

// Where the uninstaller's copies of itself go, first choice first, each with
// its trailing backslash: the user's temp folder, then Local AppData, then
// the "Programs" folder above the install. The last holds the install folder
// on its own volume, also when "Programs" is a mount or a link to another
// drive (the k-nolva folder itself is never a link), so the installed file,
// which cannot be deleted while it runs, can always be moved out of the
// install folder. Copies outside the temp folder are hidden, and the setup's
// start-up clean-up takes only hidden ones there: a visible file of that
// name is the user's.
[[nodiscard]] std::vector<std::wstring> uninstallerCopyFolders();

// Whether copies in `folder` (one of uninstallerCopyFolders()) are taken
// only when hidden: every folder but the temp folder.
[[nodiscard]] bool copiesThereAreHidden(const std::wstring& folder);
