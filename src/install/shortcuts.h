// The Start-menu and desktop shortcuts, and the shell notification.
#pragma once

#include <string>

// The current user's desktop followed by "\k-nolva.lnk"; empty when the
// desktop cannot be resolved.
[[nodiscard]] std::wstring desktopLinkPath();

// Writes one shell link to `target` with `workingDir` and the product's
// description. Nothing is reported; a failure leaves the link missing.
void createShortcut(const std::wstring& linkPath, const std::wstring& target,
                    const std::wstring& workingDir);

// The Start-menu link on every install, the desktop link on a first install
// or when the user still has one, then SHCNE_ASSOCCHANGED. COM must be
// initialised on the calling thread.
void installShortcuts(const std::wstring& installDir, const std::wstring& exePath,
                      bool wasInstalled);
