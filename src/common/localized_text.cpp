#include "common/localized_text.h"
#include "common/texts.h"

#include <windows.h>

bool isRussianUi() noexcept {
  static const bool russian = (GetUserDefaultUILanguage() & 0x3FF) == LANG_RUSSIAN;
  return russian;
}

std::wstring_view localized(const LocalizedText& text) noexcept {
  return isRussianUi() ? text.russian : text.english;
}

std::wstring localizedWith(TextId id, std::initializer_list<std::wstring> values) {
  std::wstring text(localized(id));
  std::size_t number = 1;
  for (const std::wstring& value : values) {
    const std::wstring mark = L"{" + std::to_wstring(number++) + L"}";
    for (std::size_t at = text.find(mark); at != std::wstring::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}
