// Small POSIX file helpers of the packer: an owned descriptor, whole writes,
// and the one-line refusal every packer error takes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }
  // Closes now so that a delayed write error is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
  int fd_ = -1;
};

inline std::string errnoText() {
  return std::strerror(errno);
}

// Sets `error` to "PATH: WHY" and returns false.
inline bool refuse(std::string& error, const std::filesystem::path& path, std::string_view why) {
  error = path.string() + ": " + std::string(why);
  return false;
}

// Reads `fd` to its end in blocks, handing each to `onBlock`; retries
// interruptions. False on a read error, with errno set.
template <class OnBlock> [[nodiscard]] bool readBlocks(int fd, OnBlock&& onBlock) {
  std::uint8_t block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    onBlock(std::span<const std::uint8_t>(block, static_cast<std::size_t>(n)));
  }
}

// Writes all of `bytes`, retrying short writes and interruptions.
[[nodiscard]] inline bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}
