// The user's folders both programs work in, found through the shell.
#pragma once

#include <shlobj.h>

#include <string>

// Whether finding a folder makes it when it is missing: the setup makes the
// folders it writes into; the uninstaller, which only removes, makes none.
enum class FolderLookup { CreateMissing, AsIs };

// The current user's known folder; empty on failure.
[[nodiscard]] std::wstring knownFolderPath(REFKNOWNFOLDERID folder, FolderLookup lookup);

// Local AppData followed by "\Programs\k-nolva"; empty when Local AppData
// cannot be resolved. Computed afresh at every call. The setup's lookup:
// Local AppData is made when missing.
[[nodiscard]] std::wstring resolveInstallDir();

// The same for the uninstaller: nothing is made.
[[nodiscard]] std::wstring existingInstallDir();

// The known folder followed by "\k-nolva.lnk"; empty when the folder cannot
// be resolved.
[[nodiscard]] std::wstring shortcutPathIn(REFKNOWNFOLDERID folder, FolderLookup lookup);
