// Every user-visible text comes in English and Russian; the user's UI
// language picks one half, decided once per process.
#pragma once

#include <string_view>

struct LocalizedText {
  std::wstring_view english;
  std::wstring_view russian;
};

// True when the user's UI language is Russian. Asked of Windows on the first
// call only; every later call gives the same answer.
[[nodiscard]] bool isRussianUi() noexcept;

// The half of `text` in the user's language.
[[nodiscard]] std::wstring_view localized(const LocalizedText& text) noexcept;
