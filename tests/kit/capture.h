// A window as the screen shows it, saved as a PNG file.
#pragma once

#include <windows.h>

#include <string>

// Captures `window` with its frame into `path` (PNG, through the Windows
// Imaging Component). False with the reason in `why` when it cannot.
[[nodiscard]] bool captureWindow(HWND window, const std::wstring& path, std::wstring& why);
