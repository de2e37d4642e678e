// The registry as both programs read it: HKEY_CURRENT_USER only.
#pragma once

// Whether `key` under HKEY_CURRENT_USER can be opened for reading. Any
// failure (missing, refused) counts as no.
[[nodiscard]] bool userKeyExists(const wchar_t* key);
