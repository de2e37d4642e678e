// The Compression API's buffer-mode container: a 24-byte header, then one
// size-prefixed chunk per 64 MiB of output, each stored or an LZMS block.
#include "package/little_endian.h"
#include "package/lzms.h"
#include "package/lzms_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t Magic[4] = {0x0A, 0x51, 0xE5, 0xC0};
constexpr std::uint8_t AlgorithmLzms = 5;
constexpr std::size_t CheckByteOffset = 6;

std::uint32_t updateCrc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

// Low byte of the CRC-32 of the header without the check byte itself.
std::uint8_t headerCheckByte(const std::uint8_t* header) {
  std::uint32_t crc = updateCrc32(0xFFFFFFFFu, header, CheckByteOffset);
  crc = updateCrc32(crc, header + CheckByteOffset + 1, LzmsBufferHeaderSize - CheckByteOffset - 1);
  return static_cast<std::uint8_t>(~crc);
}

std::uint32_t chunkSizeFor(std::uint64_t totalSize) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(totalSize, LzmsMaxChunkSize));
}

} // namespace

bool readLzmsBufferHeader(std::span<const std::uint8_t> in, LzmsBufferHeader& header) noexcept {
  if (in.size() < LzmsBufferHeaderSize)
    return false;
  const std::uint8_t* p = in.data();
  if (std::memcmp(p, Magic, sizeof Magic) != 0 || readLe(p + 4, 2) != LzmsBufferHeaderSize ||
      p[CheckByteOffset] != headerCheckByte(p) || p[7] != AlgorithmLzms || readLe(p + 20, 4) != 0)
    return false;
  const std::uint64_t totalSize = readLe(p + 8, 8);
  const auto chunkSize = static_cast<std::uint32_t>(readLe(p + 16, 4));
  // Only the chunk size Windows writes; anything else would be a file we
  // never made and cannot vouch for.
  if (chunkSize != chunkSizeFor(totalSize))
    return false;
  header.totalSize = totalSize;
  header.chunkSize = chunkSize;
  return true;
}

std::uint64_t lzmsChunkCount(const LzmsBufferHeader& header) noexcept {
  if (header.chunkSize == 0)
    return 0;
  return header.totalSize / header.chunkSize + (header.totalSize % header.chunkSize != 0);
}

bool lzmsBufferHasRoomForChunks(std::span<const std::uint8_t> in,
                                const LzmsBufferHeader& header) noexcept {
  return in.size() >= LzmsBufferHeaderSize &&
         lzmsChunkCount(header) <= (in.size() - LzmsBufferHeaderSize) / 4;
}

std::array<std::uint8_t, LzmsBufferHeaderSize>
makeLzmsBufferHeader(std::uint64_t totalSize, std::uint32_t chunkSize) noexcept {
  std::array<std::uint8_t, LzmsBufferHeaderSize> header{};
  std::memcpy(header.data(), Magic, sizeof Magic);
  writeLe(header.data() + 4, LzmsBufferHeaderSize, 2);
  header[7] = AlgorithmLzms;
  writeLe(header.data() + 8, totalSize, 8);
  writeLe(header.data() + 16, chunkSize, 4);
  header[CheckByteOffset] = headerCheckByte(header.data());
  return header;
}

bool decodeLzmsChunks(std::span<const LzmsChunk> chunks, unsigned threads) noexcept {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Each thread makes its decoder on its first LZMS chunk: an all-stored
  // buffer needs none.
  auto work = [&] {
    LzmsDecoderPtr decoder;
    for (std::size_t i; !failed.load(std::memory_order_relaxed) &&
                        (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
      const LzmsChunk& chunk = chunks[i];
      bool ok;
      if (chunk.in.size() == chunk.out.size()) {
        std::memcpy(chunk.out.data(), chunk.in.data(), chunk.in.size());
        ok = true;
      } else {
        if (!decoder)
          decoder = makeLzmsDecoder();
        ok = decoder && decodeLzmsBlock(*decoder, chunk.in, chunk.out);
      }
      if (!ok)
        failed.store(true, std::memory_order_relaxed);
    }
  };

  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t blocks = 0;
  for (const LzmsChunk& chunk : chunks)
    blocks += chunk.in.size() != chunk.out.size();
  const std::size_t helpers = std::min<std::size_t>(threads, blocks) - (blocks != 0);
  std::vector<std::thread> started;
  // Fewer helpers than asked for when threads cannot be had: the calling
  // thread takes whatever chunks are left.
  try {
    started.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
      started.emplace_back(work);
  } catch (...) {
  }
  work();
  for (std::thread& thread : started)
    thread.join();
  return !failed.load();
}

bool decompressLzmsBuffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(in, header) || out.size() != header.totalSize)
    return false;
  std::vector<LzmsChunk> chunks;
  std::size_t pos = LzmsBufferHeaderSize;
  std::size_t done = 0;
  try {
    chunks.reserve(static_cast<std::size_t>(lzmsChunkCount(header)));
    while (done < out.size()) {
      if (in.size() - pos < 4)
        return false;
      const std::size_t compressedSize = readLe(in.data() + pos, 4);
      pos += 4;
      if (in.size() - pos < compressedSize)
        return false;
      const auto chunkOut =
          out.subspan(done, std::min<std::size_t>(header.chunkSize, out.size() - done));
      chunks.push_back({in.subspan(pos, compressedSize), chunkOut});
      pos += compressedSize;
      done += chunkOut.size();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return pos == in.size() && decodeLzmsChunks(chunks, 0);
}
