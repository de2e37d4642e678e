/*
 * Makes inputs for the decoder tests and checks what comes back. makeData turns a shape and a seed
 * into repeatable bytes; makeLzmsBuffer cuts them into chunks, has wimlibCompress pack them and
 * stores those that do not shrink. chunksOf walks the same layout the other way and pairs each
 * packed chunk with its place in the output. onEveryX86Road picks the decoder's road through a
 * test hook whose setting outlasts the call, so it ends by choosing the widest again.
 */
#include "lzms_test_support.h"

#include "common/test_hooks.h"
#include "package/little_endian.h"
#include "package/lzms.h"

#include <wimlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

Bytes makeRandom(std::size_t size, std::mt19937& rng) {
  Bytes out(size);
  for (auto& byte : out)
    byte = static_cast<std::uint8_t>(rng());
  return out;
}

// Appends whole words until the text is long enough and then cuts it, so the last word may be
// incomplete.
Bytes makeText(std::size_t size, std::mt19937& rng) {
  static const char* const words[] = {
      "the",        "of",      "and",    "to",      "in",      "is",       "that",    "for",
      "it",         "as",      "was",    "with",    "be",      "by",       "on",      "not",
      "setup",      "install", "folder", "window",  "program", "shortcut", "package", "registry",
      "compressed", "buffer",  "chunk",  "decoder", "literal", "match",    "offset",  "length"};
  std::string text;
  while (text.size() < size) {
    text += words[rng() % std::size(words)];
    const unsigned r = rng() % 16;
    text += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes makeRuns(std::size_t size, std::mt19937& rng) {
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const auto byte = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
    // Runs are 1 to 5000 bytes long, and the last one is clipped to what is left, so the output
    // ends at exactly `size`.
    const std::size_t run = std::min<std::size_t>(1 + rng() % 5000, size - out.size());
    out.insert(out.end(), run, byte);
  }
  return out;
}

Bytes makeRamp16(std::size_t size, std::mt19937& rng) {
  Bytes out;
  // Values go in two bytes at a time, so an odd size overshoots by one before the resize cuts it:
  // for size 5 the loop stops at 6.
  out.reserve(size + 1);
  std::uint16_t value = static_cast<std::uint16_t>(rng());
  std::uint16_t step = 1;
  while (out.size() < size) {
    // The slope changes about once in 512 values; in between, neighbouring values differ by a
    // constant, modulo 65536.
    if (rng() % 512 == 0)
      step = static_cast<std::uint16_t>(rng() % 300);
    value = static_cast<std::uint16_t>(value + step);
    appendLe(out, value, 2);
  }
  out.resize(size);
  return out;
}

Bytes makeAudio16(std::size_t size, std::mt19937& rng) {
  Bytes out;
  out.reserve(size + 1);
  double phase = 0;
  double frequency = 0.01;
  for (std::size_t i = 0; out.size() < size; ++i) {
    if (i % 4096 == 0)
      frequency = 0.002 + (rng() % 100) / 2000.0;
    // Adding up the phase, rather than computing it from i, keeps the tone free of jumps when the
    // frequency changes every 4096 samples.
    phase += frequency;
    const double sample = 12000 * std::sin(phase) + static_cast<int>(rng() % 9) - 4;
    appendLe(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample)), 2);
  }
  out.resize(size);
  return out;
}

// Code-like filler (a few snippets over and over, so that it compresses)
// with instructions the x86 filter acts on, pointing at a few targets again
// and again, spaced near (inside the 511- and 1023-byte windows) and far
// (beyond the 65535-byte history); one starts at size - 17.
Bytes makeX86Dense(std::size_t size, std::mt19937& rng) {
  static const Bytes opcodes[] = {{0xE8},
                                  {0xE9},
                                  {0xFF, 0x15},
                                  {0xF0, 0x83, 0x05},
                                  {0x48, 0x8D, 0x05},
                                  {0x4C, 0x8D, 0x0D},
                                  {0x48, 0x8B, 0x05},
                                  {0x48, 0x8B, 0x15},
                                  {0x4C, 0x8B, 0x05},
                                  {0x48, 0x8D, 0x45}};
  const Bytes snippets = makeRandom(256, rng);
  Bytes out(size);
  for (std::size_t pos = 0; pos < size; pos += 8) {
    // The 256 random bytes serve as 32 snippets of 8; the last starts at 8 * 31 = 248 and still
    // has 8 bytes to copy.
    const std::size_t from = 8 * (rng() % 32);
    std::copy_n(snippets.begin() + static_cast<std::ptrdiff_t>(from),
                std::min<std::size_t>(8, size - pos),
                out.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  std::uint32_t targets[6];
  for (auto& target : targets)
    target = static_cast<std::uint32_t>(rng() % (size + 1));
  auto emit = [&](std::size_t pos, const Bytes& opcode) {
    const std::size_t operand = pos + opcode.size();
    if (operand + 4 > size)
      return;
    std::copy(opcode.begin(), opcode.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
    // The displacement counts from the end of the operand. With E8 at 100 the operand ends at 105,
    // so target 50 gives -55, which unsigned wraparound stores as 0xFFFFFFC9.
    const std::uint32_t rel =
        targets[rng() % std::size(targets)] - static_cast<std::uint32_t>(operand + 4);
    for (int k = 0; k < 4; ++k)
      out[operand + k] = static_cast<std::uint8_t>(rel >> (8 * k));
  };
  for (std::size_t pos = 1; pos < size;) {
    emit(pos, opcodes[rng() % std::size(opcodes)]);
    const unsigned r = rng() % 64;
    // The smallest step is 8 and the longest instruction takes 7 bytes (3 of opcode, 4 of
    // operand), so instructions placed by this loop never overlap.
    pos += r == 0 ? 70000 + rng() % 4000 : r < 8 ? 600 + rng() % 500 : 8 + rng() % 500;
  }
  // Below 17 bytes the subtraction would wrap around. Coming after the loop, this instruction
  // cannot be overwritten by another.
  if (size >= 17)
    emit(size - 17, opcodes[0]);
  return out;
}

// The seed picks the first file and the list wraps around at its end, so the bytes depend on the
// installed files as well as on the seed.
Bytes makePe(std::size_t size, std::uint32_t seed) {
  const auto files = winePeFiles();
  if (files.empty())
    throw std::runtime_error("no PE files: libwine is not installed");
  Bytes out;
  for (std::size_t i = seed; out.size() < size; ++i) {
    const Bytes file = readFile(files[i % files.size()]);
    out.insert(out.end(), file.begin(), file.end());
  }
  out.resize(size);
  return out;
}

struct CompressorDeleter {
  void operator()(wimlib_compressor* c) const { wimlib_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(wimlib_decompressor* d) const { wimlib_free_decompressor(d); }
};

} // namespace

// A file that cannot be opened throws; empty bytes in its place would pass a round trip unnoticed.
Bytes readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

fs::path lzmsFixtureDir() {
  return LZMS_FIXTURE_DIR;
}

std::string shapeName(Shape shape) {
  // The names become part of parameterized test names, where GoogleTest takes only letters, digits
  // and underscores.
  switch (shape) {
  case Shape::Random:
    return "Random";
  case Shape::Text:
    return "Text";
  case Shape::Runs:
    return "Runs";
  case Shape::Ramp16:
    return "Ramp16";
  case Shape::Audio16:
    return "Audio16";
  case Shape::X86Dense:
    return "X86Dense";
  case Shape::Pe:
    return "Pe";
  }
  return "?";
}

Bytes makeData(Shape shape, std::size_t size, std::uint32_t seed) {
  // A fresh generator for each call keeps the data independent of what was made before.
  std::mt19937 rng(seed);
  switch (shape) {
  case Shape::Random:
    return makeRandom(size, rng);
  case Shape::Text:
    return makeText(size, rng);
  case Shape::Runs:
    return makeRuns(size, rng);
  case Shape::Ramp16:
    return makeRamp16(size, rng);
  case Shape::Audio16:
    return makeAudio16(size, rng);
  case Shape::X86Dense:
    return makeX86Dense(size, rng);
  case Shape::Pe:
    return makePe(size, seed);
  }
  return {};
}

std::vector<fs::path> winePeFiles() {
  std::vector<fs::path> files;
  std::error_code error;
  // With the error code, a missing directory gives an empty list instead of an exception, which
  // matters because peSample calls this while tests are being registered.
  for (const auto& entry :
       fs::directory_iterator("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", error))
    if (entry.is_regular_file() && entry.path().extension() == ".dll")
      files.push_back(entry.path());
  // Directory order is unspecified; makePe's seed, peSample and the shards all select files by
  // index, so they need a fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

Bytes wimlibCompress(std::span<const std::uint8_t> data, unsigned level) {
  if (data.empty())
    return {};
  wimlib_compressor* raw = nullptr;
  if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, data.size(), level, &raw) != 0)
    throw std::runtime_error("wimlib_create_compressor failed");
  const std::unique_ptr<wimlib_compressor, CompressorDeleter> compressor(raw);
  // wimlib gets one byte less room than the input and returns 0 when the result does not fit. So
  // 100 bytes must pack into 99 or fewer, or the resize leaves the result empty.
  Bytes out(data.size());
  const std::size_t size =
      wimlib_compress(data.data(), data.size(), out.data(), out.size() - 1, compressor.get());
  out.resize(size);
  return out;
}

Bytes makeLzmsBuffer(std::span<const std::uint8_t> data, unsigned level,
                     const std::vector<std::size_t>& stored) {
  // Data shorter than the maximum is one chunk of its own size; twice the maximum plus 5 bytes
  // gives two full chunks and one of 5. Empty data gives a header alone.
  const auto chunkSize =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size(), LzmsMaxChunkSize));
  const auto header = makeLzmsBufferHeader(data.size(), chunkSize);
  Bytes out(header.begin(), header.end());
  for (std::size_t done = 0, index = 0; done < data.size(); done += chunkSize, ++index) {
    const auto chunk = data.subspan(done, std::min<std::size_t>(chunkSize, data.size() - done));
    Bytes packed;
    if (std::find(stored.begin(), stored.end(), index) == stored.end())
      packed = wimlibCompress(chunk, level);
    // Packed chunks are strictly smaller than their input, so a size field equal to the chunk's
    // own length occurs only for stored ones.
    if (packed.empty())
      packed.assign(chunk.begin(), chunk.end());
    appendLe(out, packed.size(), 4);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

bool wimlibDecompress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  wimlib_decompressor* raw = nullptr;
  // An empty output still asks for a block size of 1. Failing to create the decompressor throws,
  // so that false means only that wimlib refused the block.
  if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, std::max<std::size_t>(out.size(), 1),
                                 &raw) != 0)
    throw std::runtime_error("wimlib_create_decompressor failed");
  const std::unique_ptr<wimlib_decompressor, DecompressorDeleter> decompressor(raw);
  return wimlib_decompress(in.data(), in.size(), out.data(), out.size(), decompressor.get()) == 0;
}

testing::AssertionResult sameBytes(const Bytes& got, const Bytes& want) {
  // The sizes must be compared first: std::mismatch below takes no end for `want` and would read
  // past it if `got` were longer.
  if (got.size() != want.size())
    return testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  if (diff.first == got.end())
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "first difference at offset " << (diff.first - got.begin()) << " of " << got.size();
}

void onEveryX86Road(const std::function<void(const char* road)>& check) {
  struct Road {
    LzmsX86Road road;
    const char* name;
  };
  for (const Road& r :
       {Road{LzmsX86Road::Avx2, "x86 road AVX2"}, Road{LzmsX86Road::Sse2, "x86 road SSE2"},
        Road{LzmsX86Road::Scalar, "x86 road scalar"}}) {
    if (!lzmsX86RoadAvailable(r.road))
      continue;
    // A fatal assertion inside `check` leaves only that call, so the other roads still run and the
    // reset below is reached.
    setLzmsX86RoadForTesting(static_cast<int>(r.road));
    SCOPED_TRACE(r.name);
    check(r.name);
  }
  setLzmsX86RoadForTesting(static_cast<int>(LzmsX86Road::Widest));
}

// The chunks are views into `buffer` and `out`, so neither may be resized or destroyed while they
// are in use.
std::vector<LzmsChunk> chunksOf(const Bytes& buffer, Bytes& out) {
  std::vector<LzmsChunk> chunks;
  const std::size_t total = readLe(buffer.data() + 8, 8);
  const std::size_t chunkSize = readLe(buffer.data() + 16, 4);
  std::size_t pos = LzmsBufferHeaderSize;
  for (std::size_t done = 0; done < total;) {
    const std::size_t size = readLe(buffer.data() + pos, 4);
    // Each chunk is a 4-byte packed size followed by that many bytes. A total of 10 with chunk
    // size 4 yields outputs of 4, 4 and 2 bytes.
    const std::size_t outSize = std::min(chunkSize, total - done);
    chunks.push_back(
        {std::span(buffer).subspan(pos + 4, size), std::span(out).subspan(done, outSize)});
    pos += 4 + size;
    done += outSize;
  }
  return chunks;
}
