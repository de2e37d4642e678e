// The uninstall entry and the knolva URL protocol under HKEY_CURRENT_USER.
#pragma once

#include <cstdint>
#include <string>

// Whether the uninstall key exists and can be read. Any failure: false.
[[nodiscard]] bool isInstalled();

// Writes the uninstall entry and the URL protocol. Best effort: a key that
// cannot be created skips only its own values; nothing is reported.
void registerProduct(const std::wstring& installDir, const std::wstring& exePath,
                     std::uint64_t totalBytes);
