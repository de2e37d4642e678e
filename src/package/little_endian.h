// Little-endian integers of the package formats (the LZMS buffer header, its
// chunk sizes, the KNPK container), shared by the setup, the packer and tests.
#pragma once

#include <cstdint>
#include <vector>

// The `bytes`-byte little-endian value at `p`.
[[nodiscard]] inline std::uint64_t readLe(const std::uint8_t* p, int bytes) noexcept {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | p[i];
  return value;
}

// Stores the low `bytes` bytes of `value` at `p`, least significant first.
inline void writeLe(std::uint8_t* p, std::uint64_t value, int bytes) noexcept {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void appendLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
