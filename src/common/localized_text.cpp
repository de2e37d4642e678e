#include "common/localized_text.h"

#include <windows.h>

bool isRussianUi() noexcept {
  static const bool russian = (GetUserDefaultUILanguage() & 0x3FF) == LANG_RUSSIAN;
  return russian;
}

std::wstring_view localized(const LocalizedText& text) noexcept {
  return isRussianUi() ? text.russian : text.english;
}
