/*
 * A background thread wakes once per period and prints how far compression has got. The compressor
 * feeds it through chunkDone, which stores the confirmed bytes and their time under mutex_, and
 * run turns these into a figure for show that keeps moving between chunks. finish, which the
 * destructor also calls, stops and joins the thread. Only that thread prints.
 */
#include "pack_progress.h"

#include "package/lzms.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// What one thread compresses per second on executables at `level`, as
// measured: 2.5 MB/s from level 50 up, 1.7 times that at 20, 2.5 times at 1.
double typicalBytesPerSecond(unsigned level) {
  if (level >= 50)
    return 2.5e6;
  // The factor falls in a straight line and meets the neighbouring branches: 1.7 at level 20, 1.35
  // at 35 (3.375 MB/s), 1.0 at 50.
  if (level >= 20)
    return 2.5e6 * (1.7 - 0.7 * (level - 20) / 30.0);
  return 2.5e6 * (2.5 - 0.8 * (level - 1) / 19.0);
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string clockText(Clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char text[32];
  // Minutes are not split into hours: 125 s gives 2:05 and 3700 s gives 61:40.
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

} // namespace

PackProgress::PackProgress(std::uint64_t totalBytes, unsigned threads, unsigned level,
                           ProgressStyle style, std::FILE* out, std::chrono::milliseconds period)
    : totalBytes_(totalBytes), threads_(std::max(threads, 1u)),
      typicalBytesPerSecond_(typicalBytesPerSecond(level)), style_(style), out_(out),
      period_(period.count() != 0           ? period
              : style == ProgressStyle::Bar ? std::chrono::milliseconds(500)
                                            : std::chrono::milliseconds(5000)) {
  // The thread starts in the body, once all fields are initialised. A total of 0 gets no thread,
  // because show divides by it.
  if (style_ != ProgressStyle::None && totalBytes_ > 0)
    ticker_ = std::thread([this] { run(); });
}

void PackProgress::chunkDone(const CompressProgress& progress) {
  std::lock_guard lock(mutex_);
  doneBytes_ = progress.doneBytes;
  lastChunk_ = Clock::now();
}

void PackProgress::finish() {
  if (!ticker_.joinable())
    return;
  {
    // Setting done_ under the lock keeps the ticker from missing the wake-up between testing it
    // and going to sleep.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void PackProgress::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, period_, [&] { return done_; })) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Measured up to the last finished chunk, not up to now: doneBytes_ stands still between
    // chunks, so dividing by the current time would make the rate sink.
    const double rate = doneBytes_ > 0
                            ? static_cast<double>(doneBytes_) /
                                  std::chrono::duration<double>(lastChunk_ - start_).count()
                            : typicalBytesPerSecond_ * threads_;
    const std::uint64_t underWay = std::min<std::uint64_t>(
        std::uint64_t(threads_) * LzmsMaxChunkSize, totalBytes_ - doneBytes_);
    const auto guess = static_cast<std::uint64_t>(seconds * rate);
    // With one thread and 134.2 of 200 MB done, the remaining 65.8 MB are under way and the
    // estimate stops at 196.7 MB until the chunk is confirmed.
    const std::uint64_t bytes =
        std::clamp<std::uint64_t>(guess, doneBytes_, doneBytes_ + underWay * 95 / 100);
    show(bytes > doneBytes_, bytes, now - start_);
  }
  if (shown_ && style_ == ProgressStyle::Bar)
    std::fprintf(out_, "\r\033[K");
}

void PackProgress::show(bool estimated, std::uint64_t bytes, Clock::duration elapsed) {
  const int percent = static_cast<int>(100 * bytes / totalBytes_);
  const char* mark = estimated ? "~" : "";
  if (style_ == ProgressStyle::Bar) {
    constexpr int Width = 30;
    const int filled = percent * Width / 100;
    std::fprintf(out_, "\rknpk: [%s%s] %s%3d%%  %s%s of %s MB  %s ",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(Width - filled), '.').c_str(), mark, percent,
                 mark, megabytes(bytes).c_str(), megabytes(totalBytes_).c_str(),
                 clockText(elapsed).c_str());
  } else {
    std::fprintf(out_, "knpk: compressing: %s%d%%, %s%s of %s MB, %s elapsed\n", mark, percent,
                 mark, megabytes(bytes).c_str(), megabytes(totalBytes_).c_str(),
                 clockText(elapsed).c_str());
  }
  std::fflush(out_);
  shown_ = true;
}
