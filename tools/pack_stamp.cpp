/*
 * Builds and stores the text by which a package can be recognised as current. packStamp hashes
 * each source file and lists it below the level and the packer's identity, outputStamp describes
 * the finished package, and readStamp and writeStamp keep such text on disk. Files are listed in
 * the order given, so the same files in another order give another stamp.
 */
#include "pack_stamp.h"

#include "atomic_output.h"
#include "posix_file.h"
#include "read_back.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Not a defence against anyone: it only has to notice a changed file.
struct Hash {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  void add(std::span<const std::uint8_t> bytes) {
    // XOR before the multiplication makes the order of the bytes count, not just their values; the
    // product wraps at 64 bits.
    for (const std::uint8_t byte : bytes)
      state = (state ^ byte) * 0x100000001B3u;
  }
};

bool hashFile(const fs::path& path, std::uint64_t& hash, std::string& error) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return refuse(error, path, "cannot be read: " + errnoText());
  Hash sum;
  if (!readBlocks(fd.get(), [&](std::span<const std::uint8_t> block) { sum.add(block); }))
    return refuse(error, path, "cannot be read: " + errnoText());
  hash = sum.state;
  return true;
}

// A new packer may pack the same files differently.
std::string packerIdentity() {
  struct stat info {};
  if (::stat("/proc/self/exe", &info) != 0)
    return "unknown";
  return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

} // namespace

bool packStamp(const std::vector<PackFile>& files, unsigned level, std::string& stamp,
               std::string& error) {
  stamp = "knpk sources\nlevel " + std::to_string(level) + "\npacker " + packerIdentity() + "\n";
  for (const PackFile& file : files) {
    std::uint64_t hash = 0;
    if (!hashFile(file.source, hash, error))
      return false;
    char line[64];
    // At most 16 + 1 + 20 + 1 characters and the terminator, 39 bytes, go into the 64. The name is
    // appended separately because its length has no such bound.
    std::snprintf(line, sizeof line, "%016llx %llu ", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(file.size));
    // Names cannot hold control characters, so one line each.
    stamp += line + file.name + "\n";
  }
  return true;
}

std::string outputStamp(const fs::path& package) {
  struct stat info {};
  if (::stat(package.c_str(), &info) != 0)
    return "package missing\n";
  return "package " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) +
         "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
}

std::string readStamp(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  // A failed read gives the same empty text as a missing file, so the reason is dropped.
  if (!readWholeFile(path, bytes, error))
    return {};
  return std::string(bytes.begin(), bytes.end());
}

bool writeStamp(const fs::path& path, const std::string& stamp, std::string& error) {
  // Goes through a temporary file and a rename, so an interrupted write leaves the earlier stamp
  // whole.
  return writeFileAtomically(
      path,
      [&](const WriteOutput& write, std::string& writeError) {
        return write({reinterpret_cast<const std::uint8_t*>(stamp.data()), stamp.size()},
                     writeError);
      },
      error);
}
