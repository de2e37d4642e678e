// The chunks of a buffer decoded on several threads: each lands in its own
// place whatever the number of threads, stored chunks among LZMS ones, and a
// damaged chunk fails the whole while the others decode, writing nowhere
// outside the output.
#include "lzms_test_support.h"

#include "package/lzms.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::size_t Guard = 64;
constexpr std::uint8_t GuardByte = 0xA5;

struct Piece {
  Shape shape;
  std::size_t size;
  bool stored = false;
  bool damaged = false;
};

// Pieces compressed one by one (stored when asked or when wimlib gains
// nothing), with the output laid out back to back between guard bytes.
struct Chunked {
  Bytes data;
  std::vector<Bytes> blocks;
  Bytes out;
  std::vector<LzmsChunk> chunks;
};

Chunked makeChunked(const std::vector<Piece>& pieces) {
  Chunked c;
  std::uint32_t seed = 1;
  for (const Piece& piece : pieces) {
    const Bytes data = makeData(piece.shape, piece.size, seed++);
    Bytes block = piece.stored ? Bytes{} : wimlibCompress(data, 50);
    if (block.empty())
      block = data;
    if (piece.damaged)
      block.assign({0xFF, 0xFF, 0xFF, 0xFF}); // its first item is a match before the start
    c.blocks.push_back(std::move(block));
    c.data.insert(c.data.end(), data.begin(), data.end());
  }
  c.out.assign(Guard + c.data.size() + Guard, GuardByte);
  std::size_t at = Guard;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    c.chunks.push_back({c.blocks[i], std::span(c.out).subspan(at, pieces[i].size)});
    at += pieces[i].size;
  }
  return c;
}

testing::AssertionResult guardsIntact(const Bytes& out) {
  for (std::size_t i = 0; i < Guard; ++i)
    if (out[i] != GuardByte || out[out.size() - 1 - i] != GuardByte)
      return testing::AssertionFailure() << "a guard byte was overwritten";
  return testing::AssertionSuccess();
}

struct ChunkCase {
  const char* name;
  std::vector<Piece> pieces;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::size_t KiB = 1024;

const ChunkCase Cases[] = {
    {"one_chunk", {{Shape::X86Dense, 300 * KiB}}},
    {"many_chunks",
     {{Shape::Pe, 256 * KiB},
      {Shape::Text, 200 * KiB},
      {Shape::X86Dense, 256 * KiB},
      {Shape::Ramp16, 100 * KiB},
      {Shape::Pe, 256 * KiB},
      {Shape::Runs, 50 * KiB},
      {Shape::Text, 17 * KiB + 3}}},
    {"stored_among_them",
     {{Shape::Pe, 256 * KiB},
      {Shape::Text, 256 * KiB, true},
      {Shape::X86Dense, 256 * KiB},
      {Shape::Random, 64 * KiB}}},
    {"all_stored", {{Shape::Text, 64 * KiB, true}, {Shape::Random, 64 * KiB, true}}},
};

// 0 is one per core; 16 is more threads than chunks.
const unsigned ThreadCounts[] = {1, 2, 3, 0, 16};

class Chunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(Chunks, DecodeInPlaceOnAnyNumberOfThreads) {
  Chunked c = makeChunked(GetParam().pieces);
  onEveryX86Road([&](const char*) {
    for (unsigned threads : ThreadCounts) {
      SCOPED_TRACE(threads);
      std::fill(c.out.begin(), c.out.end(), GuardByte);
      ASSERT_TRUE(decodeLzmsChunks(c.chunks, threads));
      EXPECT_TRUE(guardsIntact(c.out));
      EXPECT_TRUE(sameBytes(Bytes(c.out.begin() + Guard, c.out.end() - Guard), c.data));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Table, Chunks, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged chunk first, in the middle or last: the others are decoding on
// other threads when it fails.
TEST(DamagedChunk, FailsTheWholeAndWritesOnlyInside) {
  for (std::size_t damaged = 0; damaged < 5; damaged += 2) {
    SCOPED_TRACE(damaged);
    std::vector<Piece> pieces(5, Piece{Shape::Pe, 256 * KiB});
    pieces[damaged].damaged = true;
    Chunked c = makeChunked(pieces);
    for (unsigned threads : ThreadCounts) {
      SCOPED_TRACE(threads);
      EXPECT_FALSE(decodeLzmsChunks(c.chunks, threads));
      EXPECT_TRUE(guardsIntact(c.out));
    }
  }
}

TEST(NoChunks, Succeed) {
  EXPECT_TRUE(decodeLzmsChunks({}, 0));
}

} // namespace
