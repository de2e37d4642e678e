// LZMS decompression and the Compression API's buffer-mode container around it.
// Portable C++: no Windows headers, so the same code builds natively for the
// packer, fuzzing and benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Header of a buffer-mode LZMS buffer ("0A 51 E5 C0", 24 bytes).
inline constexpr std::size_t LzmsBufferHeaderSize = 24;
// Largest chunk Windows writes; the header's chunk size is min(total, this).
inline constexpr std::uint32_t LzmsMaxChunkSize = 64u << 20;

struct LzmsBufferHeader {
  std::uint64_t totalSize = 0; // uncompressed bytes of the whole buffer
  std::uint32_t chunkSize = 0; // uncompressed bytes of every chunk but the last
};

// Checks the 24-byte header (magic, header size, check byte, algorithm,
// flags, chunk size) and reads its sizes. False when any field is not what
// Windows writes.
[[nodiscard]] bool readLzmsBufferHeader(std::span<const std::uint8_t> in,
                                        LzmsBufferHeader& header) noexcept;

// Chunks the header announces: ceil(total / chunk size), 0 for an empty buffer.
[[nodiscard]] std::uint64_t lzmsChunkCount(const LzmsBufferHeader& header) noexcept;

// Whether `in` (header included) has room for the 4-byte size field of every
// chunk the header announces: a cheap test before allocating the total that a
// damaged header may claim.
[[nodiscard]] bool lzmsBufferHasRoomForChunks(std::span<const std::uint8_t> in,
                                              const LzmsBufferHeader& header) noexcept;

// The header Windows writes for `totalSize` bytes cut into `chunkSize` chunks,
// check byte included.
[[nodiscard]] std::array<std::uint8_t, LzmsBufferHeaderSize>
makeLzmsBufferHeader(std::uint64_t totalSize, std::uint32_t chunkSize) noexcept;

// Decodes a whole buffer-mode LZMS buffer into `out`, whose size must equal
// the header's total. Writes only inside `out`; false on any damage (then
// `out` holds unspecified bytes). Chunks are independent: they are decoded on
// as many threads as the processor has cores, at most one per chunk.
[[nodiscard]] bool decompressLzmsBuffer(std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out) noexcept;

// One chunk of a buffer: its bytes in the input and its place in the output.
// Stored when both have the same size, an LZMS block otherwise.
struct LzmsChunk {
  std::span<const std::uint8_t> in;
  std::span<std::uint8_t> out;
};

// Decodes every chunk into its place on up to `threads` threads (the calling
// one included; 0 means one per core). After a chunk fails no new chunk is
// started; false when any failed.
[[nodiscard]] bool decodeLzmsChunks(std::span<const LzmsChunk> chunks, unsigned threads) noexcept;

// Decodes one LZMS block whose uncompressed size is exactly out.size().
[[nodiscard]] bool decompressLzmsBlock(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) noexcept;
