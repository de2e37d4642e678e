// The name every file of the package is first written to: its ".new"
// sibling, in the same folder, so that putting it in place is a rename on
// one volume. The setup writes through it and the package check refuses an
// entry that another entry would be written through.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::wstring_view NewSiblingSuffix = L".new";

[[nodiscard]] inline std::wstring newSibling(std::wstring_view path) {
  std::wstring sibling(path);
  sibling += NewSiblingSuffix;
  return sibling;
}
