/*
 * Turns a folder into the checked, sorted list of files that a package is made from. collectFiles
 * drives it: walkFolder descends recursively and appends to `files`, missing defaults are added,
 * the list is sorted, and then two checks compare the names with each other, which needs the
 * complete list. The first fault ends the run with false and a message in `error`, and `files` may
 * then be partly filled. Messages show paths as the user gave them; the canonical root serves to
 * judge symlinks.
 */
#include "folder_walk.h"

#include "entry_names.h"
#include "posix_file.h"

#include <algorithm>
#include <climits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Both paths must be canonical, since the comparison is by text alone. With root /a/b, /a/b/c
// gives "c" and is inside, /a/bc gives "../bc" and is not; the root itself gives "." and does not
// count. Testing the whole first component keeps a name such as "..x" inside.
bool isInside(const fs::path& root, const fs::path& target) {
  const fs::path relative = target.lexically_relative(root);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string describeKind(const fs::file_status& status) {
  switch (status.type()) {
  case fs::file_type::fifo:
    return "is a fifo";
  case fs::file_type::socket:
    return "is a socket";
  case fs::file_type::block:
    return "is a block device";
  case fs::file_type::character:
    return "is a character device";
  default:
    return "is not a regular file";
  }
}

// Walks `shownRoot`/`prefix` as the user named it, so messages show their
// paths; `root` is the canonical folder that symlinks must stay inside.
bool walkFolder(const fs::path& root, const fs::path& shownRoot, const std::string& prefix,
                std::vector<PackFile>& files, std::string& error) {
  const fs::path folder = prefix.empty() ? shownRoot : shownRoot / prefix;
  std::error_code ec;
  // Sorted, so that the first refusal is the same on every machine.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // Tested after the loop, so a listing that breaks off midway is refused instead of packed
  // incomplete.
  if (ec)
    return refuse(error, folder, "cannot be listed: " + ec.message());
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& entry : entries) {
    const fs::path& shown = entry.path();
    const std::string component = shown.filename().string();
    const std::string name = prefix.empty() ? component : prefix + "/" + component;
    if (const std::string fault = nameFault(component); !fault.empty())
      return refuse(error, shown, fault);

    // Does not follow the link; fs::status would report the target and hide it.
    fs::file_status status = entry.symlink_status(ec);
    if (ec)
      return refuse(error, shown, ec.message());
    if (fs::is_symlink(status)) {
      // Resolves the whole chain of links, so isInside judges the final target; dangling links and
      // loops fail here.
      const fs::path target = fs::canonical(shown, ec);
      if (ec)
        return refuse(error, shown, "symlink leads nowhere (" + ec.message() + ")");
      if (!isInside(root, target))
        return refuse(error, shown, "symlink leads outside the folder, to " + target.string());
      status = fs::status(target, ec);
      if (ec)
        return refuse(error, shown, ec.message());
      // Following folder links could loop or pack a tree twice.
      if (fs::is_directory(status))
        return refuse(error, shown, "symlink to a folder; only symlinks to files are followed");
    }
    if (fs::is_directory(status)) {
      if (!walkFolder(root, shownRoot, name, files, error))
        return false;
      continue;
    }
    if (!fs::is_regular_file(status))
      return refuse(error, shown, describeKind(status) + "; only regular files can be packed");

    // Opening proves the file readable before any packing starts. O_NONBLOCK keeps open from
    // hanging if the path has become a fifo since its status was read, and fstat on the descriptor
    // catches such a change.
    UniqueFd fd(::open(shown.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
      return refuse(error, shown, "cannot be read: " + errnoText());
    if (!S_ISREG(info.st_mode))
      return refuse(error, shown, "is not a regular file; only regular files can be packed");
    files.push_back({name, shown, static_cast<std::uint64_t>(info.st_size)});
  }
  return true;
}

// Windows would merge two names that differ only in case, files or folders.
bool checkCaseClashes(const std::vector<PackFile>& files, const fs::path& dir, std::string& error) {
  std::map<std::u32string, std::string> seen;
  std::u32string key;
  for (const PackFile& file : files) {
    // "a/B/c" is checked as "a", "a/B" and "a/B/c", so folders clash too. The last round has `end`
    // at npos and takes the whole name; the break must come before the step, because npos + 1
    // wraps to 0.
    for (std::size_t end = file.name.find('/');; end = file.name.find('/', end + 1)) {
      std::string path = file.name.substr(0, end);
      (void)decodeUtf8(path, key); // every component passed nameFault
      std::transform(key.begin(), key.end(), key.begin(), foldNameCharacter);
      const auto [it, fresh] = seen.emplace(key, path);
      // The same spelling again is normal: two files in one folder share its path.
      if (!fresh && it->second != path)
        return refuse(error, dir / path,
                      "differs only in case from " + (dir / it->second).string() +
                          ", and Windows takes both for one name");
      if (end == std::string::npos)
        break;
    }
  }
  return true;
}

std::u32string foldedName(std::string_view name) {
  std::u32string key;
  if (!decodeUtf8(name, key))
    return {};
  std::transform(key.begin(), key.end(), key.begin(), foldNameCharacter);
  return key;
}

bool addDefault(const DefaultFile& file, std::vector<PackFile>& files, std::string& error) {
  if (const std::string fault = nameFault(file.name); !fault.empty())
    return refuse(error, file.name, fault);
  std::error_code ec;
  // Follows symlinks, and the source may lie anywhere: the walk's rule about staying inside the
  // folder does not apply to defaults.
  if (!fs::is_regular_file(file.source, ec))
    return refuse(error, file.source, ec ? ec.message() : "is not a regular file");
  const std::uint64_t size = fs::file_size(file.source, ec);
  if (ec)
    return refuse(error, file.source, "cannot be read: " + ec.message());
  files.push_back({file.name, file.source, size});
  return true;
}

// The rules the setup applies to the package as a whole.
bool checkAsTheSetupDoes(const std::vector<PackFile>& files, const fs::path& dir,
                         std::string& error) {
  std::vector<std::wstring> names;
  names.reserve(files.size());
  for (const PackFile& file : files)
    names.push_back(decodeUtf8AsTheSetupDoes(file.name));
  const PackageNameFault fault = findPackageNameFault(std::span<const std::wstring>(names));
  if (fault.fault == NameFault::None)
    return true;
  std::string why = nameFaultText(fault.fault);
  if (fault.fault == NameFault::TemporaryClash)
    why = "the setup writes " + (dir / files[fault.other].name).string() +
          " through a temporary file of this name, so one would destroy the other; rename it";
  return refuse(error, dir / files[fault.entry].name, why);
}

} // namespace

bool collectFiles(const fs::path& dir, std::vector<PackFile>& files, std::string& error,
                  const std::vector<DefaultFile>& defaults) {
  files.clear();
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec)
    return refuse(error, dir, ec.message());
  if (!fs::is_directory(root, ec))
    return refuse(error, dir, "not a folder");
  if (!walkFolder(root, dir, {}, files, error))
    return false;
  // `files` grows as the loop runs, so of two defaults with the same name, letter case aside, the
  // first wins.
  for (const DefaultFile& file : defaults)
    if (!holdsRootFile(files, file.name) && !addDefault(file, files, error))
      return false;
  // The walk's order is not yet byte order: it visits folder "a" before file "a-b", but "a-b"
  // sorts before "a/x" because '-' is less than '/'. Defaults were appended at the end.
  std::sort(files.begin(), files.end(),
            [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  if (files.size() > UINT32_MAX)
    return refuse(error, dir, "holds more files than a package can list");
  return checkCaseClashes(files, dir, error) && checkAsTheSetupDoes(files, dir, error);
}

// Nested names are passed over: "bin/x" does not satisfy "x".
bool holdsRootFile(const std::vector<PackFile>& files, std::string_view name) {
  const std::u32string wanted = foldedName(name);
  return std::any_of(files.begin(), files.end(), [&](const PackFile& file) {
    return file.name.find('/') == std::string::npos && foldedName(file.name) == wanted;
  });
}
