// knpk's progress report while it compresses: a bar on a terminal, a line
// every few seconds in a log, nothing when asked to be quiet.
#pragma once

#include "lzms_compress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

enum class ProgressStyle { None, Bar, Lines };

// wimlib reports nothing while it works on a chunk, and a 64 MiB chunk takes
// half a minute, so between chunks the bytes shown are an estimate from the
// speed so far (or, before the first chunk, from a typical speed), never
// beyond what the chunks under way hold.
class PackProgress {
public:
  // Reports to `out` every `period` (0: every 500 ms for a bar, every 5 s for
  // lines); runs shorter than one period show nothing.
  PackProgress(std::uint64_t totalBytes, unsigned threads, unsigned level, ProgressStyle style,
               std::FILE* out = stderr, std::chrono::milliseconds period = {});
  ~PackProgress() { finish(); }
  PackProgress(const PackProgress&) = delete;
  PackProgress& operator=(const PackProgress&) = delete;

  // From the compressor, after each chunk.
  void chunkDone(const CompressProgress& progress);
  // Clears the bar and stops reporting.
  void finish();

private:
  void run();
  void show(bool estimated, std::uint64_t bytes, std::chrono::steady_clock::duration elapsed);

  const std::uint64_t totalBytes_;
  const unsigned threads_;
  const double typicalBytesPerSecond_; // per thread, before a chunk has shown the real speed
  const ProgressStyle style_;
  std::FILE* const out_;
  const std::chrono::milliseconds period_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::uint64_t doneBytes_ = 0;
  std::chrono::steady_clock::time_point lastChunk_ = start_;
  bool shown_ = false;
  std::thread ticker_;
};
