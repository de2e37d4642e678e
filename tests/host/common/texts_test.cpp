// The texts table itself, natively: every text in both languages, neither
// mixed into the other. Which of them a run shows is the Windows tests' part.
#include "common/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The English text for a failure's message: it is plain ASCII when it passes.
std::string shown(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text)
    out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(Texts, EveryTextHasBothLanguagesUnmixed) {
  const auto cyrillic = [](wchar_t c) { return c >= 0x0400 && c <= 0x04FF; };
  for (const TextEntry& entry : Texts) {
    const LocalizedText& text = entry.text;
    EXPECT_FALSE(text.english.empty());
    EXPECT_TRUE(std::none_of(text.english.begin(), text.english.end(), cyrillic))
        << shown(text.english);
    EXPECT_TRUE(std::any_of(text.russian.begin(), text.russian.end(), cyrillic))
        << shown(text.english);
  }
}

// The "{1}", "{2}", ... a text holds, in order of their numbers.
std::string placeholders(std::wstring_view text) {
  std::string found;
  for (wchar_t n = L'1'; n <= L'9'; ++n)
    if (text.find(std::wstring{L'{', n, L'}'}) != std::wstring_view::npos)
      found += static_cast<char>(n);
  return found;
}

// Each language says every figure and path the code fills in.
TEST(Texts, BothLanguagesHoldTheSameFigures) {
  for (const TextEntry& entry : Texts)
    EXPECT_EQ(placeholders(entry.text.russian), placeholders(entry.text.english))
        << shown(entry.text.english);
}

} // namespace
