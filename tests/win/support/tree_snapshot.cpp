#include "tree_snapshot.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>

namespace {

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

bool isBelow(const std::wstring& path, const std::wstring& folder) {
  return !folder.empty() && path.size() >= folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == L'\\');
}

} // namespace

TreeSnapshot snapshotTree(const std::wstring& root, const std::vector<std::wstring>& skipped) {
  std::vector<std::wstring> skip;
  for (const std::wstring& folder : skipped)
    skip.push_back(lower(folder));
  TreeSnapshot snapshot;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator it(fs::path(root), fs::directory_options::skip_permission_denied,
                                      error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::wstring path = lower(it->path().wstring());
    if (std::any_of(skip.begin(), skip.end(),
                    [&](const std::wstring& folder) { return isBelow(path, folder); })) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code ignored;
    TreeItem item;
    item.folder = it->is_directory(ignored);
    if (!item.folder)
      item.size = it->file_size(ignored);
    item.writeTime = it->last_write_time(ignored).time_since_epoch().count();
    snapshot[path] = item;
  }
  return snapshot;
}

std::vector<std::wstring> treeChanges(const TreeSnapshot& before, const TreeSnapshot& after,
                                      const std::vector<std::wstring>& allowed) {
  std::vector<std::wstring> trees, paths;
  for (const std::wstring& path : allowed) {
    if (!path.empty() && path.back() == L'\\')
      trees.push_back(lower(path.substr(0, path.size() - 1)));
    else
      paths.push_back(lower(path));
  }
  const auto isAllowed = [&](const std::wstring& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end() ||
           std::any_of(trees.begin(), trees.end(),
                       [&](const std::wstring& tree) { return isBelow(path, tree); });
  };
  std::vector<std::wstring> changes;
  for (const auto& [path, item] : after) {
    if (isAllowed(path))
      continue;
    const auto old = before.find(path);
    if (old == before.end())
      changes.push_back(L"+" + path);
    else if (old->second.folder != item.folder ||
             // a folder's time moves with anything added beside the install
             (!item.folder &&
              (old->second.size != item.size || old->second.writeTime != item.writeTime)))
      changes.push_back(L"~" + path);
  }
  for (const auto& [path, item] : before)
    if (!isAllowed(path) && !after.count(path))
      changes.push_back(L"-" + path);
  return changes;
}
