// What the failure page names of what is left: at most ten names over both
// kinds, fewer when they are long, then how many more of each.
#include "uninstall/left_behind_text.h"
#include "uninstall_fixture.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::wstring> paths(const wchar_t* stem, int count) {
  std::vector<std::wstring> out;
  for (int i = 0; i < count; ++i)
    out.push_back(std::wstring(stem) + std::to_wstring(i));
  return out;
}

// Paths of `length` characters, `count` of them.
std::vector<std::wstring> pathsOf(std::size_t length, std::size_t count) {
  return std::vector<std::wstring>(count, L"C:\\" + std::wstring(length - 3, L'x'));
}

TEST(LeftBehindText, AtMostTenNamesOverBothKindsAndFewerWhenLong) {
  const struct {
    std::size_t held, links, length;
    std::size_t heldShown, linksShown;
  } rows[] = {
      {0, 0, 40, 0, 0},
      {1, 0, 40, 1, 0},
      {10, 0, 40, 10, 0},
      {11, 0, 40, 10, 0},
      {120, 0, 40, 10, 0},
      {0, 10, 40, 0, 10},
      {0, 30, 40, 0, 10},
      {120, 1, 40, 9, 1},
      {120, 2, 40, 8, 2},
      {120, 20, 40, 5, 5},
      {3, 20, 40, 3, 7},
      {1, 20, 40, 1, 9},
      {6, 4, 40, 6, 4},
      {118, 5, 40, 5, 5},
      {7, 7, 40, 5, 5},
      // Two lines a name: ten still fit.
      {120, 0, 100, 10, 0},
      {120, 2, 100, 8, 2},
      // A path of 264 characters wraps to five lines.
      {120, 0, 264, 4, 0},
      {120, 2, 264, 2, 2},
      {1, 20, 264, 1, 3},
      {3, 0, 264, 3, 0},
      // Each kind keeps one name, however long.
      {3, 0, 1000, 1, 0},
      {3, 3, 1000, 1, 1},
  };
  for (const auto& row : rows) {
    const LeftBehind left{pathsOf(row.length, row.held), pathsOf(row.length, row.links)};
    const NamesShown shown = namesShown(left);
    EXPECT_EQ(shown.held, row.heldShown)
        << row.held << " held, " << row.links << " links of " << row.length;
    EXPECT_EQ(shown.links, row.linksShown)
        << row.held << " held, " << row.links << " links of " << row.length;
  }
}

std::wstring more(int count) {
  return say(said::MoreBefore) + std::to_wstring(count) + say(said::MoreAfter);
}

TEST(LeftBehindText, NamesThenCountsTheRest) {
  LeftBehind left;
  left.held = paths(L"C:\\held\\", 12);
  left.links = paths(L"C:\\link\\", 3);
  std::wstring expected = say(said::LeftBehind);
  for (int i = 0; i < 7; ++i)
    expected += (i ? L"\n" : L"") + left.held[i];
  expected += L"\n" + more(5) + L"\n\n" + say(said::LinksLeft);
  for (int i = 0; i < 3; ++i)
    expected += (i ? L"\n" : L"") + left.links[i];
  EXPECT_EQ(leftBehindText(left), expected);

  left.held.resize(10);
  left.links.clear();
  expected = say(said::LeftBehind);
  for (int i = 0; i < 10; ++i)
    expected += (i ? L"\n" : L"") + left.held[i];
  EXPECT_EQ(leftBehindText(left), expected); // all of them fit: no count
}

} // namespace
