// The folders where the uninstaller's temporary copies live.
#pragma once

#include <string>
#include <vector>

// The temp folder with its trailing backslash; empty when there is none or
// when it does not fit even a buffer of the length Windows asks for.
[[nodiscard]] std::wstring tempFolderPath();

// Where the uninstaller's copies of itself go, first choice first, each with
// its trailing backslash: the user's temp folder, then Local AppData. Local
// AppData holds the install folder on its own volume (the uninstaller
// refuses a "Programs" or install folder that is a link), so the installed
// file, which cannot be deleted while it runs, can always be moved there
// when the temp folder is missing, read-only or on another drive. Copies
// there are hidden, and the setup's start-up clean-up looks in both.
[[nodiscard]] std::vector<std::wstring> uninstallerCopyFolders();
