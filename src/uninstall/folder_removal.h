// Deleting a folder's contents without ever leaving it through a link.
#pragma once

#include "common/function_ref.h"

#include <cstdint>
#include <string>
#include <vector>

// What a removal could not take away, by why.
struct LeftBehind {
  // In use, refused, or not named by the system (so not known to be here):
  // a later run may remove them.
  std::vector<std::wstring> held;
  // Links that lead out of the folder and that the system cannot remove
  // without also deleting what they lead to; they stay, untouched.
  std::vector<std::wstring> links;
  [[nodiscard]] bool empty() const noexcept { return held.empty() && links.empty(); }
};

// Deletes everything below `dir`, never following a junction or symbolic
// link: such an entry is removed itself, its target is not touched, and one
// the system cannot remove alone is left and listed. A file named `keep`
// directly in `dir` stays. `onRemoved` is called after each entry that was
// removed. `dir` itself stays.
void removeFolderContents(const std::wstring& dir, const std::wstring& keep, LeftBehind& left,
                          FunctionRef<void()> onRemoved);

// Whether the system names the object at `path` (the link itself, for a
// link it flags as one) with that path, below its parent's own name: false
// for a link it does not flag, and for a path that cannot be opened or named.
[[nodiscard]] bool isWhereItIsFound(const std::wstring& path);

// The number of entries removeFolderContents would visit below `dir`.
[[nodiscard]] std::uint64_t countFolderEntries(const std::wstring& dir);
