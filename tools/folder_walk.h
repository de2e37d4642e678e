// The folder walk: which files of a folder go into a package, and in what
// order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One regular file to pack.
struct PackFile {
  std::string name;             // entry name: UTF-8, '/' separators, relative to the folder
  std::filesystem::path source; // the folder joined with the name; may be a symlink inside it
  std::uint64_t size = 0;
};

// A file packed under `name` at the package's root when the folder has none
// of that name.
struct DefaultFile {
  std::string name; // one path component
  std::filesystem::path source;
};

// Lists every regular file under `dir`, sorted by the byte order of the names,
// which is the order they take in the container. Symlinks to regular files
// inside `dir` are followed (the entry carries the target's bytes under the
// link's name); any other symlink, special files, names the setup or Windows
// cannot take, names differing only in case, a name that is another file's
// name plus ".new", and files that cannot be opened are refused. False on the
// first refusal, with `error` naming the path. Empty folders yield nothing:
// the container has no folder entries. Each of `defaults` whose name the
// folder's root lacks (letter case aside) is added before the names are
// judged.
[[nodiscard]] bool collectFiles(const std::filesystem::path& dir, std::vector<PackFile>& files,
                                std::string& error, const std::vector<DefaultFile>& defaults = {});

// Whether `files` hold `name` at the root, letter case aside, as Windows
// would find it.
[[nodiscard]] bool holdsRootFile(const std::vector<PackFile>& files, std::string_view name);
