/*
 * Reads a package back in stages, each working on what the one before produced: the file's bytes,
 * the decompressed container, the checked entry list, and finally files on disk. Each stage
 * returns false and leaves a one-line reason in `error`. Decoding and extraction are separate
 * calls, so a caller passes the output of `decompressBuffer` on to `checkContainer` or
 * `extractContainer`. Extraction runs the container check itself before it touches the disk.
 */
#include "read_back.h"

#include "entry_names.h"
#include "package/little_endian.h"
#include "package/lzms.h"
#include "posix_file.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Only runs after the decoder said no, to say where.
std::string describeDamage(std::span<const std::uint8_t> in, const LzmsBufferHeader& header,
                           std::uint64_t chunkCount) {
  // One chunk of scratch space is enough, because the decoded bytes are thrown away and only
  // success or failure counts.
  std::vector<std::uint8_t> scratch(header.chunkSize);
  std::size_t pos = LzmsBufferHeaderSize;
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    const std::string which = "chunk " + std::to_string(i + 1) + " of " +
                              std::to_string(chunkCount) + " (at byte " + std::to_string(pos) + ")";
    // `pos` never passes `in.size()`: the caller has checked that the header fits, and each step
    // below is bounded by what is left. The unsigned subtractions therefore cannot wrap.
    if (in.size() - pos < 4)
      return "the data ends inside the size field of " + which;
    const std::uint32_t stored = static_cast<std::uint32_t>(readLe(in.data() + pos, 4));
    pos += 4;
    if (stored > in.size() - pos)
      return which + " claims " + std::to_string(stored) + " bytes but only " +
             std::to_string(in.size() - pos) + " are left";
    // Every chunk but the last holds `chunkSize` bytes uncompressed. With a total of 150000 and
    // chunks of 65536, the third gets 150000 - 131072 = 18928.
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(header.chunkSize, header.totalSize - i * header.chunkSize));
    // A stored size equal to the uncompressed size marks a chunk kept raw, so there is nothing to
    // decode.
    if (stored != size && !decompressLzmsBlock(in.subspan(pos, stored), {scratch.data(), size}))
      return which + " does not decode";
    pos += stored;
  }
  if (pos != in.size())
    return std::to_string(in.size() - pos) + " stray bytes follow the last chunk";
  // Reached when this walk finds no fault of its own although the decoder refused the buffer.
  return "the decoder rejects it";
}

} // namespace

bool readWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return refuse(error, path, "cannot open: " + errnoText());
  struct stat info {};
  // The file size only saves reallocations. The read loop runs to the end of the input, so a pipe
  // or a file that changes size still works.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode))
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  if (!readBlocks(fd.get(), [&](std::span<const std::uint8_t> block) {
        bytes.insert(bytes.end(), block.begin(), block.end());
      }))
    return refuse(error, path, "cannot read: " + errnoText());
  return true;
}

bool decompressBuffer(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                      std::string& error) {
  out.clear();
  if (in.size() < LzmsBufferHeaderSize) {
    error = "too short for an LZMS buffer: " + std::to_string(in.size()) +
            " bytes, less than its 24-byte header";
    return false;
  }
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(in, header)) {
    error = "not a buffer-mode LZMS buffer: its 24-byte header is wrong";
    return false;
  }
  const std::uint64_t chunkCount = lzmsChunkCount(header);
  // Comes before the resize, so a short file announcing a huge chunk count is refused without
  // allocating its output.
  if (!lzmsBufferHasRoomForChunks(in, header)) {
    error = "truncated: the header announces " + std::to_string(chunkCount) +
            " chunks, more than the remaining " + std::to_string(in.size() - LzmsBufferHeaderSize) +
            " bytes can hold";
    return false;
  }
  try {
    out.resize(static_cast<std::size_t>(header.totalSize));
  } catch (const std::exception&) {
    error = "cannot hold the announced " + std::to_string(header.totalSize) +
            " uncompressed bytes in memory";
    return false;
  }
  if (!decompressLzmsBuffer(in, out)) {
    error = "damaged LZMS data: " + describeDamage(in, header, chunkCount);
    // Drops partly decoded output, so `out` is empty after every failure.
    out.clear();
    return false;
  }
  return true;
}

bool checkContainer(std::span<const std::uint8_t> container, std::vector<ContainerEntry>& entries,
                    std::uint64_t& dataOffset, std::string& error) {
  std::uint64_t totalSize = 0;
  if (!readContainer(container, entries, dataOffset, totalSize)) {
    // Only picks the message. The size test comes first so that `memcmp` never reads past a
    // shorter input.
    if (container.size() < 8 || std::memcmp(container.data(), ContainerMagic, 4) != 0)
      error = "not a KNPK container: it does not start with \"KNPK\" and a count";
    else
      error = "damaged KNPK container: its entry headers and sizes do not add up to its " +
              std::to_string(container.size()) + " bytes";
    return false;
  }
  // Kept in the same order as `entries`, because the fault found below reports indexes that are
  // used on `entries`.
  std::vector<std::wstring> names;
  names.reserve(entries.size());
  for (const ContainerEntry& entry : entries)
    names.push_back(decodeUtf8AsTheSetupDoes(entry.name));
  const PackageNameFault fault = findPackageNameFault(std::span<const std::wstring>(names));
  if (fault.fault == NameFault::None)
    return true;
  const auto shown = [&](std::size_t i) {
    return "entry " + std::to_string(i + 1) + " of " + std::to_string(entries.size()) + ", \"" +
           printableName(entries[i].name) + "\"";
  };
  error = shown(fault.entry) + ": " + nameFaultText(fault.fault);
  if (fault.fault == NameFault::TemporaryClash)
    error += " (" + shown(fault.other) + ")";
  error += ", which the setup refuses";
  return false;
}

bool extractContainer(std::span<const std::uint8_t> container, const fs::path& dir,
                      std::string& error) {
  std::vector<ContainerEntry> entries;
  std::uint64_t offset = 0;
  if (!checkContainer(container, entries, offset, error))
    return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return refuse(error, dir, "cannot create: " + ec.message());
  // Into an empty folder only: an older tree would mix in, and a symlink
  // left there could redirect a write.
  if (!fs::is_empty(dir, ec) || ec)
    return refuse(error, dir, ec ? ec.message() : "not empty; extract into an empty or new folder");
  for (const ContainerEntry& entry : entries) {
    const fs::path target = dir / fs::path(std::string(entry.name));
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return refuse(error, target.parent_path(), "cannot create: " + ec.message());
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
      return refuse(error, target, "cannot create: " + errnoText());
    const auto data =
        container.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(entry.size));
    if (!writeAll(fd.get(), data) || !fd.close())
      return refuse(error, target, "cannot write: " + errnoText());
    // File data lies back to back in entry order. With data starting at 100 and sizes 10, 0 and 5,
    // the files start at 100, 110 and 110.
    offset += entry.size;
  }
  return true;
}
