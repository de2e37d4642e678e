// The packer's LZMS compression: a stream of bytes in, a buffer-mode LZMS
// buffer (the Compression API's format) out, chunks compressed on several
// threads with wimlib.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// wimlib's LZMS parameters stop growing a little above 60, so 100 gives its
// best ratio at the same speed as its default of 50 (~2.5 MB/s per core on PE
// files, 23.33% vs 23.35% of 43.7 MB of DLLs).
inline constexpr unsigned DefaultCompressionLevel = 100;
inline constexpr unsigned MaxCompressionLevel = 1000;

struct CompressProgress {
  std::uint64_t doneBytes = 0; // uncompressed bytes written out so far
  std::uint64_t totalBytes = 0;
  std::uint64_t doneChunks = 0;
  std::uint64_t totalChunks = 0;
};

struct CompressOptions {
  unsigned level = DefaultCompressionLevel;
  unsigned threads = 0; // 0: one per core, as far as the chunks and the free memory go
  // 0 cuts chunks the way Windows does (min(total, 64 MiB)). Anything else
  // writes a header our reader rejects; only for exercising several chunks
  // on small data.
  std::uint32_t chunkSizeForTesting = 0;
  // Called after each chunk is written, in chunk order, never concurrently.
  std::function<void(const CompressProgress&)> progress;
};

// Bytes one compressing thread holds for chunks of `chunkSize` bytes: wimlib's
// compressor (about nine times the chunk, whatever the level) and the chunk's
// input and output.
[[nodiscard]] std::uint64_t memoryPerThread(std::uint32_t chunkSize, unsigned level);

// The thread count compressLzmsStream uses for `totalSize` bytes.
[[nodiscard]] unsigned compressionThreads(std::uint64_t totalSize, const CompressOptions& options);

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
