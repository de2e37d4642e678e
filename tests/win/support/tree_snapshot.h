// What a folder tree holds (paths, sizes, write times), to show that a run
// wrote nowhere it should not.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TreeItem {
  std::uintmax_t size = 0; // 0 for folders
  std::int64_t writeTime = 0;
  bool folder = false;
};
using TreeSnapshot = std::map<std::wstring, TreeItem>; // by full path, lower case

// Everything below `root`, leaving out the trees below each of `skipped`.
TreeSnapshot snapshotTree(const std::wstring& root, const std::vector<std::wstring>& skipped = {});

// Paths added, removed or changed from `before` to `after`, each marked with
// '+', '-' or '~', leaving out `allowed` paths and, for those ending in a
// backslash, everything below them.
std::vector<std::wstring> treeChanges(const TreeSnapshot& before, const TreeSnapshot& after,
                                      const std::vector<std::wstring>& allowed = {});
