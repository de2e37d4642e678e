// Inputs for the LZMS decoder's tests: the genuine Windows buffers, data
// shapes that bring out every item kind, Wine's PE files, and wimlib as the
// independent encoder (and, for damaged blocks, the reference decoder).
#pragma once

#include "package/lzms.h"
#include "package/lzms_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::filesystem::path& path);

// tests/fixtures/lzms of this checkout.
std::filesystem::path lzmsFixtureDir();

enum class Shape {
  Random,   // incompressible: stored chunks, literals only
  Text,     // English-like words: literals and LZ matches
  Runs,     // long runs of one byte: overlapping copies
  Ramp16,   // little-endian 16-bit ramps: delta matches
  Audio16,  // a noisy 16-bit tone: delta matches with other powers
  X86Dense, // calls, jumps and RIP-relative instructions: the x86 filter
  Pe,       // Wine's PE files back to back
};

std::string shapeName(Shape shape);

// `size` bytes of the shape, the same for the same seed.
Bytes makeData(Shape shape, std::size_t size, std::uint32_t seed);

// Wine's x86-64 PE files (libwine), sorted by name.
std::vector<std::filesystem::path> winePeFiles();

// wimlib's LZMS block for `data`; empty when it does not come out smaller
// (then a container stores the chunk, as Windows does).
Bytes wimlibCompress(std::span<const std::uint8_t> data, unsigned level);

// A buffer-mode container for `data`, cut into chunks the way Windows cuts
// it. Chunks whose index is in `stored` are stored without trying.
Bytes makeLzmsBuffer(std::span<const std::uint8_t> data, unsigned level,
                     const std::vector<std::size_t>& stored = {});

// wimlib's verdict on a raw block, and its output in `out`. It must not be
// given blocks of 1 or 2 bytes: it crashes on those.
bool wimlibDecompress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Equal sizes and bytes; on failure names the first differing offset rather
// than printing megabytes.
testing::AssertionResult sameBytes(const Bytes& got, const Bytes& want);

// Runs `check` once on every x86 filter road this machine has (the road is
// named in failures and passed in), then goes back to the widest.
void onEveryX86Road(const std::function<void(const char* road)>& check);

// The chunks of a well-formed buffer, read from its size fields here rather
// than by the decoder, placed in `out` (sized to the buffer's total).
std::vector<LzmsChunk> chunksOf(const Bytes& buffer, Bytes& out);
