#include "lzms_compress.h"

#include "package/little_endian.h"
#include "package/lzms.h"

#include <wimlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

struct CompressorDeleter {
  void operator()(wimlib_compressor* compressor) const { wimlib_free_compressor(compressor); }
};
using CompressorPtr = std::unique_ptr<wimlib_compressor, CompressorDeleter>;

// State shared by the chunk workers. Chunks are read in order under
// readMutex and written in order (the worker whose turn nextToWrite names
// writes, the others wait); only the compression in between runs in
// parallel, so the output does not depend on timing. No lock is held while
// reading fails or writing happens, so every error takes the one road of
// fail().
struct ChunkPipeline {
  std::uint64_t totalSize = 0;
  std::uint32_t chunkSize = 0;
  std::uint64_t chunkCount = 0;
  std::mutex readMutex;
  std::uint64_t nextToRead = 0;
  std::mutex writeMutex;
  std::condition_variable turn;
  std::uint64_t nextToWrite = 0;
  std::uint64_t doneBytes = 0; // only the worker whose turn it is touches it
  std::atomic<bool> failed = false;
  std::mutex errorMutex;
  std::string error;
};

// Records the first error and wakes every worker so they stop. Called with
// no lock of the pipeline held.
void fail(ChunkPipeline& pipeline, std::string message) {
  {
    std::lock_guard lock(pipeline.errorMutex);
    if (pipeline.error.empty())
      pipeline.error = std::move(message);
  }
  {
    std::lock_guard lock(pipeline.writeMutex);
    pipeline.failed = true;
  }
  pipeline.turn.notify_all();
}

// Enough to notice wimlib and our decoder disagreeing, without holding a
// third chunk-sized buffer per thread for an exact comparison.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u ^ bytes.size();
  for (const std::uint8_t byte : bytes)
    hash = (hash ^ byte) * 0x100000001b3u;
  return hash ^ (hash >> 29);
}

// Takes the next chunk to compress: its index and size, false when none is left.
bool takeChunk(ChunkPipeline& pipeline, const ReadInput& read, std::span<std::uint8_t> in,
               std::uint64_t& index, std::size_t& size, std::string& error, bool& readFailed) {
  std::lock_guard lock(pipeline.readMutex);
  if (pipeline.failed || pipeline.nextToRead == pipeline.chunkCount)
    return false;
  index = pipeline.nextToRead++;
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>(pipeline.chunkSize, pipeline.totalSize - index * pipeline.chunkSize));
  readFailed = !read(in.first(size), error);
  return true;
}

// Waits until chunk `index` may be written; false when the run has failed.
bool waitForTurn(ChunkPipeline& pipeline, std::uint64_t index) {
  std::unique_lock lock(pipeline.writeMutex);
  pipeline.turn.wait(lock, [&] { return pipeline.failed || pipeline.nextToWrite == index; });
  return !pipeline.failed;
}

void passTurn(ChunkPipeline& pipeline, std::size_t size) {
  {
    std::lock_guard lock(pipeline.writeMutex);
    pipeline.doneBytes += size;
    ++pipeline.nextToWrite;
  }
  pipeline.turn.notify_all();
}

void compressChunks(ChunkPipeline& pipeline, const ReadInput& read, const WriteOutput& write,
                    const CompressOptions& options) noexcept {
  try {
    wimlib_compressor* raw = nullptr;
    if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, pipeline.chunkSize, options.level,
                                 &raw) != 0)
      return fail(pipeline, "cannot create an LZMS compressor (out of memory?)");
    const CompressorPtr compressor(raw);
    std::vector<std::uint8_t> in(pipeline.chunkSize);
    std::vector<std::uint8_t> out(pipeline.chunkSize);
    std::string error;
    for (;;) {
      std::uint64_t index = 0;
      std::size_t size = 0;
      bool readFailed = false;
      if (!takeChunk(pipeline, read, in, index, size, error, readFailed))
        return;
      if (readFailed)
        return fail(pipeline, error);
      // A limit of size - 1 keeps every compressed chunk shorter than its raw
      // form, because a size field equal to the raw size means "stored". 0
      // from wimlib means it did not fit: store the chunk.
      const std::span<std::uint8_t> chunk(in.data(), size);
      const std::size_t packed =
          size > 1 ? wimlib_compress(in.data(), size, out.data(), size - 1, compressor.get()) : 0;
      if (packed != 0) {
        // The input is no longer needed once it is known: decode over it.
        const std::uint64_t expected = fingerprint(chunk);
        if (!decompressLzmsBlock({out.data(), packed}, chunk) || fingerprint(chunk) != expected)
          return fail(pipeline, "chunk " + std::to_string(index + 1) +
                                    " does not decode back to its input: wimlib's output and "
                                    "our decoder disagree");
      }

      if (!waitForTurn(pipeline, index))
        return;
      const std::size_t stored = packed != 0 ? packed : size;
      std::uint8_t sizeField[4];
      writeLe(sizeField, static_cast<std::uint32_t>(stored), 4);
      if (!write(sizeField, error) || !write({packed != 0 ? out.data() : in.data(), stored}, error))
        return fail(pipeline, error);
      if (options.progress)
        options.progress(
            {pipeline.doneBytes + size, pipeline.totalSize, index + 1, pipeline.chunkCount});
      passTurn(pipeline, size);
    }
  } catch (const std::exception& e) {
    fail(pipeline, std::string("cannot compress: ") + e.what());
  }
}

std::uint32_t chunkSizeFor(std::uint64_t totalSize, const CompressOptions& options) {
  const std::uint32_t limit =
      options.chunkSizeForTesting != 0 ? options.chunkSizeForTesting : LzmsMaxChunkSize;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(totalSize, limit));
}

} // namespace

std::uint64_t memoryPerThread(std::uint32_t chunkSize, unsigned level) {
  return wimlib_get_compressor_needed_memory(WIMLIB_COMPRESSION_TYPE_LZMS, chunkSize, level) +
         2ull * chunkSize;
}

unsigned compressionThreads(std::uint64_t totalSize, const CompressOptions& options) {
  const std::uint32_t chunkSize = chunkSizeFor(totalSize, options);
  if (chunkSize == 0)
    return 1;
  const std::uint64_t chunks = (totalSize + chunkSize - 1) / chunkSize;
  std::uint64_t threads =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, chunks);
  if (options.threads == 0) {
    // Swapping would cost more than the threads gain: stay within three
    // quarters of the machine's memory.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
      const std::uint64_t budget =
          static_cast<std::uint64_t>(pages) / 4 * 3 * static_cast<std::uint64_t>(pageSize);
      threads = std::min(
          threads, budget / std::max<std::uint64_t>(1, memoryPerThread(chunkSize, options.level)));
    }
  }
  return static_cast<unsigned>(std::max<std::uint64_t>(threads, 1));
}

bool compressLzmsStream(std::uint64_t totalSize, const ReadInput& read, const WriteOutput& write,
                        const CompressOptions& options, std::string& error) {
  const std::uint32_t chunkSize = chunkSizeFor(totalSize, options);
  const auto header = makeLzmsBufferHeader(totalSize, chunkSize);
  if (!write(header, error))
    return false;
  if (totalSize == 0)
    return true;

  ChunkPipeline pipeline;
  pipeline.totalSize = totalSize;
  pipeline.chunkSize = chunkSize;
  pipeline.chunkCount = (totalSize + chunkSize - 1) / chunkSize;
  const unsigned threads = compressionThreads(totalSize, options);
  {
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i)
      helpers.emplace_back([&] { compressChunks(pipeline, read, write, options); });
    compressChunks(pipeline, read, write, options);
  }
  if (pipeline.failed) {
    error = pipeline.error;
    return false;
  }
  return true;
}

bool compressLzmsData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                      const CompressOptions& options, std::string& error) {
  out.clear();
  std::size_t pos = 0;
  const ReadInput read = [&](std::span<std::uint8_t> into, std::string&) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), into.size(), into.begin());
    pos += into.size();
    return true;
  };
  const WriteOutput write = [&](std::span<const std::uint8_t> bytes, std::string&) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  };
  return compressLzmsStream(data.size(), read, write, options, error);
}
