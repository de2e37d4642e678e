// What the buffer container needs from the LZMS block decoder: working memory
// that lives across the chunks of one buffer, and a block decode that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

// Largest block the decoder accepts; offsets and lengths of the format stop
// making sense beyond it, and Windows never writes more than 64 MiB.
inline constexpr std::uint32_t LzmsMaxBlockSize = 1u << 30;

// Huffman decode tables, probabilities and the x86 history: a few hundred
// KiB, so it lives on the heap rather than on the caller's stack.
struct LzmsDecoder;

struct LzmsDecoderDeleter {
  void operator()(LzmsDecoder* decoder) const noexcept;
};
using LzmsDecoderPtr = std::unique_ptr<LzmsDecoder, LzmsDecoderDeleter>;

// Null when the memory cannot be had.
[[nodiscard]] LzmsDecoderPtr makeLzmsDecoder() noexcept;

// Decodes one block into `out`, whose size is the block's exact uncompressed
// size. Nothing carries over from an earlier call on the same decoder.
[[nodiscard]] bool decodeLzmsBlock(LzmsDecoder& decoder, std::span<const std::uint8_t> in,
                                   std::span<std::uint8_t> out) noexcept;

// The x86 filter's scans for instruction starts. Widest picks AVX2 when the
// processor has it, then SSE2 for what is left; the others force one road
// (the AVX2 road still leaves its tail to SSE2), so that tests run every road
// on a machine that has them all (hookLzmsX86Road; one that is not available
// means Widest).
enum class LzmsX86Road { Widest, Avx2, Sse2, Scalar };

// Whether this processor and build can take the road.
[[nodiscard]] bool lzmsX86RoadAvailable(LzmsX86Road road) noexcept;
