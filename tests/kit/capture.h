// A window as the screen shows it, saved as a PNG file.
#pragma once

#include <windows.h>

#include <string>

// Captures `window` with its frame into `path` (PNG, through the Windows
// Imaging Component). False with the reason in `why` when it cannot.
[[nodiscard]] bool captureWindow(HWND window, const std::wstring& path, std::wstring& why);

// Why no window can be drawn in this session, empty when one can: a window
// station without a visible desktop (a service's, or an SSH session's on
// Windows), or no window made at all (Wine without a display).
[[nodiscard]] std::wstring whyNoDesktop();
