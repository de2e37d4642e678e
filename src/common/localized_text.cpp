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

const LocalizedText& textOf(TextId id) noexcept {
  return Texts[static_cast<std::size_t>(id)].text;
}

std::wstring_view localized(TextId id) noexcept {
  return localized(textOf(id));
}

std::wstring localizedWith(TextId id, std::initializer_list<std::wstring> values) {
  // One pass from left to right, so that a value holding "{2}" (a folder's
  // name, say) is never taken for a mark itself.
  const std::wstring_view pattern = localized(id);
  std::wstring text;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const bool mark = at + 2 < pattern.size() && pattern[at] == L'{' && pattern[at + 2] == L'}';
    // A digit below '1' wraps round to a number past every value.
    const std::size_t index =
        mark ? static_cast<std::size_t>(pattern[at + 1] - L'1') : values.size();
    if (index < values.size()) {
      text += values.begin()[index];
      at += 2;
    } else {
      text += pattern[at];
    }
  }
  return text;
}

std::wstring decimalText(unsigned long long value) {
  std::wstring digits;
  do {
    digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}
