// What the failure page names of what is left: at most ten names over both
// kinds, then how many more of each.
#include "uninstall/left_behind_text.h"
#include "uninstall_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(LeftBehindText, AtMostTenNamesOverBothKinds) {
  const struct {
    std::size_t held, links;
    std::size_t heldShown, linksShown;
  } rows[] = {
      {0, 0, 0, 0},   {1, 0, 1, 0},   {10, 0, 10, 0}, {11, 0, 10, 0}, {120, 0, 10, 0},
      {0, 10, 0, 10}, {0, 30, 0, 10}, {120, 1, 9, 1}, {120, 2, 8, 2}, {120, 20, 5, 5},
      {3, 20, 3, 7},  {1, 20, 1, 9},  {6, 4, 6, 4},   {118, 5, 5, 5}, {7, 7, 5, 5},
  };
  for (const auto& row : rows) {
    const NamesShown shown = namesShown(row.held, row.links);
    EXPECT_EQ(shown.held, row.heldShown) << row.held << " held, " << row.links << " links";
    EXPECT_EQ(shown.links, row.linksShown) << row.held << " held, " << row.links << " links";
  }
}

std::vector<std::wstring> paths(const wchar_t* stem, int count) {
  std::vector<std::wstring> out;
  for (int i = 0; i < count; ++i)
    out.push_back(std::wstring(stem) + std::to_wstring(i));
  return out;
}

std::wstring more(int count) {
  return words().moreBefore + std::to_wstring(count) + words().moreAfter;
}

TEST(LeftBehindText, NamesThenCountsTheRest) {
  LeftBehind left;
  left.held = paths(L"C:\\held\\", 12);
  left.links = paths(L"C:\\link\\", 3);
  std::wstring expected = words().leftBehind;
  for (int i = 0; i < 7; ++i)
    expected += (i ? L"\n" : L"") + left.held[i];
  expected += L"\n" + more(5) + L"\n\n" + words().linksLeft;
  for (int i = 0; i < 3; ++i)
    expected += (i ? L"\n" : L"") + left.links[i];
  EXPECT_EQ(leftBehindText(left), expected);

  left.held.resize(10);
  left.links.clear();
  expected = words().leftBehind;
  for (int i = 0; i < 10; ++i)
    expected += (i ? L"\n" : L"") + left.held[i];
  EXPECT_EQ(leftBehindText(left), expected); // all of them fit: no count
}

} // namespace
