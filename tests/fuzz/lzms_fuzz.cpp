// libFuzzer target for the LZMS decoder. The first byte picks the entry
// point: bit 0 clear, a buffer-mode container (decoded into the size its
// header asks for, or one byte more when bit 1 is set); bit 0 set, a raw
// block whose output size is the next three bytes (little-endian), capped.
#include "package/lzms.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace {

// Keeps each run fast; the decoder's limits are tested elsewhere.
constexpr std::size_t MaxOutput = 4u << 20;

// Exactly `size` bytes, left uninitialised (zeroing megabytes per run would
// dominate), so AddressSanitizer catches a write one past the end.
bool decode(bool (*decompress)(std::span<const std::uint8_t>, std::span<std::uint8_t>) noexcept,
            std::span<const std::uint8_t> in, std::size_t size) {
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
  return decompress(in, std::span(out.get(), size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((mode & 1) == 0) {
    LzmsBufferHeader header;
    std::size_t outSize = rest.size() % 64;
    if (readLzmsBufferHeader(rest, header) && header.totalSize <= MaxOutput)
      outSize = header.totalSize + ((mode & 2) != 0 ? 1 : 0);
    (void)decode(decompressLzmsBuffer, rest, outSize);
    return 0;
  }
  if (rest.size() < 3)
    return 0;
  const std::size_t outSize =
      (rest[0] | static_cast<std::size_t>(rest[1]) << 8 | static_cast<std::size_t>(rest[2]) << 16) %
      (MaxOutput + 1);
  (void)decode(decompressLzmsBlock, rest.subspan(3), outSize);
  return 0;
}
