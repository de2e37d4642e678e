// Strings that Windows writes into a buffer of the caller's size.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

// Calls `fill(buffer, capacity)` with larger buffers until the string fits.
// `fill` is a call such as GetTempPathW or GetFinalPathNameByHandleW: it
// returns the length written without the null, 0 on failure, and when the
// buffer is too small either the capacity needed (null included) or, as
// GetModuleFileNameW does, the capacity it was given. Empty on failure.
template <class Fill> [[nodiscard]] std::wstring systemString(Fill fill) {
  // Beyond the longest path Windows has: a call that keeps asking for more
  // is failing, not describing a path.
  constexpr std::size_t Limit = 65536;
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0)
      return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    if (text.size() >= Limit)
      return {};
    text.resize(std::max<std::size_t>(length, text.size() * 2));
  }
}
