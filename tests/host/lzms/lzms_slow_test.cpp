// The long runs (ctest label "slow"): every one of Wine's DLLs, and a buffer
// of more than 64 MiB, so several chunks with stored ones among them and a
// short last one.
#include "lzms_test_support.h"

#include "package/lzms.h"

#include <gtest/gtest.h>

namespace {

// Compressing is the slow part (a few MB/s); shards let ctest -j spread it.
constexpr unsigned Shards = 8;

class AllWinePeFiles : public testing::TestWithParam<unsigned> {};

TEST_P(AllWinePeFiles, RoundTrip) {
  const auto files = winePeFiles();
  ASSERT_FALSE(files.empty()) << "libwine's PE files are missing; scripts/deps installs it";
  for (std::size_t i = GetParam(); i < files.size(); i += Shards) {
    SCOPED_TRACE(files[i].string());
    const Bytes data = readFile(files[i]);
    const Bytes buffer = makeLzmsBuffer(data, 50);
    onEveryX86Road([&](const char*) {
      Bytes out(data.size(), 0xCC);
      ASSERT_TRUE(decompressLzmsBuffer(buffer, out));
      ASSERT_TRUE(sameBytes(out, data));
    });
    if (HasFatalFailure())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shard, AllWinePeFiles, testing::Range(0u, Shards));

TEST(MultiChunkBuffer, RoundTrip) {
  // Chunk 0: PE files, compressed; chunk 1: random, stored; chunk 2 (short):
  // text, compressed.
  const std::size_t chunk = LzmsMaxChunkSize;
  Bytes data = makeData(Shape::Pe, chunk, 11);
  const Bytes random = makeData(Shape::Random, chunk, 12);
  const Bytes text = makeData(Shape::Text, 3 * (1u << 20) + 17, 13);
  data.insert(data.end(), random.begin(), random.end());
  data.insert(data.end(), text.begin(), text.end());

  // What is checked here is the buffer's layout of whole, stored and short
  // chunks and their decoding on several threads, not the parse: the fastest
  // level compresses the 64 MiB chunk in seconds instead of minutes (the
  // Wine PE files and the large shapes cover the levels).
  const Bytes buffer = makeLzmsBuffer(data, 1, {1});
  LzmsBufferHeader header;
  ASSERT_TRUE(readLzmsBufferHeader(buffer, header));
  EXPECT_EQ(header.chunkSize, LzmsMaxChunkSize);
  EXPECT_EQ(header.totalSize, data.size());

  // One thread, then one per chunk.
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    Bytes out(data.size(), 0xCC);
    ASSERT_TRUE(decodeLzmsChunks(chunksOf(buffer, out), threads));
    EXPECT_TRUE(sameBytes(out, data));
  }
  Bytes out(data.size(), 0xCC);
  ASSERT_TRUE(decompressLzmsBuffer(buffer, out));
  EXPECT_TRUE(sameBytes(out, data));
}

} // namespace
