// What the failure page says is left: a few names of each kind, then how
// many more, so the page never grows past the screen and hides its buttons.
#pragma once

#include "uninstall/folder_removal.h"

#include <cstddef>
#include <string>

// The most names the page shows, over both kinds together.
inline constexpr std::size_t LeftBehindNamesShown = 10;

// How many of each kind are named: all of them when they fit, otherwise the
// links (which the user must delete by hand) keep up to half, and the rest
// goes to what is held; neither kind is left unnamed when it has any.
struct NamesShown {
  std::size_t held;
  std::size_t links;
};
[[nodiscard]] NamesShown namesShown(std::size_t held, std::size_t links) noexcept;

// One localized text: each kind's heading, its names, one per line, and a
// last line "... and N more" for those not named.
[[nodiscard]] std::wstring leftBehindText(const LeftBehind& left);
