// The failure page's list of what is left, capped.
#include "uninstall/left_behind_text.h"

#include "common/texts.h"

#include <algorithm>
#include <vector>

namespace {

// "... and N more".
std::wstring moreLine(std::size_t count) {
  return localizedWith(TextId::UninstallMoreLeft, {decimalText(count)});
}

// The lines the first `count` paths take on the page: it wraps at about
// this many characters.
std::size_t linesOf(const std::vector<std::wstring>& paths, std::size_t count) {
  constexpr std::size_t lineLength = 55;
  std::size_t lines = 0;
  for (std::size_t i = 0; i < count; ++i)
    lines += std::max<std::size_t>(1, (paths[i].size() + lineLength - 1) / lineLength);
  return lines;
}

void addKind(std::wstring& text, TextId heading, const std::vector<std::wstring>& paths,
             std::size_t shown) {
  if (paths.empty())
    return;
  text += (text.empty() ? L"" : L"\n\n") + std::wstring(localized(heading));
  for (std::size_t i = 0; i < shown; ++i)
    text += (i == 0 ? L"" : L"\n") + paths[i];
  if (paths.size() > shown)
    text += L"\n" + moreLine(paths.size() - shown);
}

} // namespace

NamesShown namesShown(const LeftBehind& left) noexcept {
  const std::size_t all = LeftBehindNamesShown;
  const std::size_t held = left.held.size(), links = left.links.size();
  const std::size_t linksKept = std::min(links, held == 0 ? all : all / 2);
  const std::size_t heldShown = std::min(held, all - linksKept);
  NamesShown shown{heldShown, std::min(links, all - heldShown)};
  while (linesOf(left.held, shown.held) + linesOf(left.links, shown.links) > LeftBehindLinesShown) {
    if (shown.held > 1 && shown.held >= shown.links)
      --shown.held;
    else if (shown.links > 1)
      --shown.links;
    else
      break;
  }
  return shown;
}

std::wstring leftBehindText(const LeftBehind& left) {
  const NamesShown shown = namesShown(left);
  std::wstring text;
  addKind(text, TextId::UninstallLeftBehind, left.held, shown.held);
  addKind(text, TextId::UninstallLinksLeft, left.links, shown.links);
  return text;
}
