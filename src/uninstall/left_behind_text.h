// What the failure page says is left: a few names of each kind, then how
// many more, so the page never grows past the screen and hides its buttons.
#pragma once

#include "uninstall/folder_removal.h"

#include <cstddef>
#include <string>

// The most names the page shows, over both kinds together, and the most
// lines they may take: a long path wraps to several.
inline constexpr std::size_t LeftBehindNamesShown = 10;
inline constexpr std::size_t LeftBehindLinesShown = 20;

// How many of each kind are named. All of them when they fit; otherwise the
// links (which the user must delete by hand) keep up to half of the names,
// what is held takes the rest, and long paths take fewer. A kind that has
// any is always named at least once.
struct NamesShown {
  std::size_t held;
  std::size_t links;
};
[[nodiscard]] NamesShown namesShown(const LeftBehind& left) noexcept;

// One localized text: each kind's heading, its names, one per line, and a
// last line "... and N more" for those not named.
[[nodiscard]] std::wstring leftBehindText(const LeftBehind& left);
