// The user's temp folder, where the uninstaller's temporary copies live.
#pragma once

#include <string>

// The temp folder with its trailing backslash; empty when there is none or
// when it does not fit even a buffer of the length Windows asks for.
[[nodiscard]] std::wstring tempFolderPath();
