// The buffers Windows made: each decodes byte for byte, and our header
// reader and writer agree with Windows' header, check byte included.
#include "lzms_test_support.h"

#include "package/lzms.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class GenuineBuffer : public testing::TestWithParam<const char*> {};

TEST_P(GenuineBuffer, DecodesAndHeaderAgrees) {
  const std::string name = GetParam();
  const Bytes buffer = readFile(lzmsFixtureDir() / (name + ".lzms"));
  const Bytes raw = readFile(lzmsFixtureDir() / (name + ".raw"));

  LzmsBufferHeader header;
  ASSERT_TRUE(readLzmsBufferHeader(buffer, header));
  EXPECT_EQ(header.totalSize, raw.size());
  EXPECT_EQ(header.chunkSize, raw.size());
  const auto made = makeLzmsBufferHeader(header.totalSize, header.chunkSize);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), buffer.begin()));

  onEveryX86Road([&](const char*) {
    Bytes out(raw.size(), 0xCC);
    ASSERT_TRUE(decompressLzmsBuffer(buffer, out));
    EXPECT_EQ(out, raw);
  });
}

INSTANTIATE_TEST_SUITE_P(Windows, GenuineBuffer,
                         testing::Values("small", "english", "zeros", "random"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
