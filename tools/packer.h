// The packer's library: turns a folder into a package (a KNPK container
// compressed as a buffer-mode LZMS buffer) and reads packages back. Host-only
// (POSIX); the formats themselves live in src/package.
#pragma once

#include "package/container.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// wimlib's LZMS parameters stop growing a little above 60, so 100 gives its
// best ratio at the same speed as its default of 50 (~2.5 MB/s per core on PE
// files, 23.33% vs 23.35% of 43.7 MB of DLLs).
inline constexpr unsigned DefaultCompressionLevel = 100;
inline constexpr unsigned MaxCompressionLevel = 1000;

// One regular file to pack.
struct PackFile {
  std::string name;             // entry name: UTF-8, '/' separators, relative to the folder
  std::filesystem::path source; // the folder joined with the name; may be a symlink inside it
  std::uint64_t size = 0;
};

// Lists every regular file under `dir`, sorted by the byte order of the names,
// which is the order they take in the container. Symlinks to regular files
// inside `dir` are followed (the entry carries the target's bytes under the
// link's name); any other symlink, special files, names the setup or Windows
// cannot take, names differing only in case, and files that cannot be opened
// are refused. False on the first refusal, with `error` naming the path.
// Empty folders yield nothing: the container has no folder entries.
[[nodiscard]] bool collectFiles(const std::filesystem::path& dir, std::vector<PackFile>& files,
                                std::string& error);

// Why a single file or folder name (one path component, no '/') cannot go
// into a package; empty when it can.
[[nodiscard]] std::string nameFault(std::string_view component);

struct CompressProgress {
  std::uint64_t doneBytes = 0; // uncompressed bytes written out so far
  std::uint64_t totalBytes = 0;
  std::uint64_t doneChunks = 0;
  std::uint64_t totalChunks = 0;
};

struct CompressOptions {
  unsigned level = DefaultCompressionLevel;
  unsigned threads = 0; // 0: one per core
  // 0 cuts chunks the way Windows does (min(total, 64 MiB)). Anything else
  // writes a header our reader rejects; only for exercising several chunks
  // on small data.
  std::uint32_t chunkSizeForTesting = 0;
  // Called after each chunk is written, in chunk order, never concurrently.
  std::function<void(const CompressProgress&)> progress;
};

// Fill exactly `into.size()` next bytes of the input, or false with `error`.
using ReadInput = std::function<bool(std::span<std::uint8_t> into, std::string& error)>;
// Take all of `bytes`, or false with `error`.
using WriteOutput = std::function<bool(std::span<const std::uint8_t> bytes, std::string& error)>;

// Compresses `totalSize` bytes pulled from `read` into a buffer-mode LZMS
// buffer pushed to `write`. Chunks are compressed on several threads, but
// the output only depends on the input and the level. Each compressed chunk
// is decoded back with our own decoder before it is written, so a package
// that the setup could not decode never leaves the packer.
[[nodiscard]] bool compressLzmsStream(std::uint64_t totalSize, const ReadInput& read,
                                      const WriteOutput& write, const CompressOptions& options,
                                      std::string& error);

// The same for data already in memory.
[[nodiscard]] bool compressLzmsData(std::span<const std::uint8_t> data,
                                    std::vector<std::uint8_t>& out, const CompressOptions& options,
                                    std::string& error);

// Size of the container that `files` make.
[[nodiscard]] std::uint64_t containerSize(const std::vector<PackFile>& files);

// Streams the container of `files` (reading them in order) through
// compressLzmsStream. Fails naming a file that cannot be read or whose size
// changed since it was collected.
[[nodiscard]] bool writePackage(const std::vector<PackFile>& files, const WriteOutput& write,
                                const CompressOptions& options, std::string& error);

// Creates `out` through a temporary sibling that is fsynced and renamed over
// it, so `out` is either the old file or the complete new one. `produce` gets
// a writer into the temporary file. On failure (or SIGINT/SIGTERM/SIGHUP)
// the temporary file is removed.
[[nodiscard]] bool writeFileAtomically(
    const std::filesystem::path& out,
    const std::function<bool(const WriteOutput& write, std::string& error)>& produce,
    std::string& error);

[[nodiscard]] bool readWholeFile(const std::filesystem::path& path,
                                 std::vector<std::uint8_t>& bytes, std::string& error);

// Decodes a whole buffer-mode LZMS buffer with our decoder. False with a
// one-line reason (no trailing newline) on anything the setup would reject.
[[nodiscard]] bool decompressBuffer(std::span<const std::uint8_t> in,
                                    std::vector<std::uint8_t>& out, std::string& error);

// Checks a decompressed container the way the setup does (structure, then
// every name) and lists its entries. False with the first fault.
[[nodiscard]] bool checkContainer(std::span<const std::uint8_t> container,
                                  std::vector<ContainerEntry>& entries, std::uint64_t& dataOffset,
                                  std::string& error);

// Writes the container's files under `dir`, creating it and the folders the
// names need. `dir` must be empty or absent; nothing is written unless the
// whole container passes checkContainer.
[[nodiscard]] bool extractContainer(std::span<const std::uint8_t> container,
                                    const std::filesystem::path& dir, std::string& error);

// A name as it can be shown on one line: bytes below 0x20 and 0x7F escaped.
[[nodiscard]] std::string printableName(std::string_view name);
