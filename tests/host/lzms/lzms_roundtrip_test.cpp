// Round trips through wimlib's encoder, written independently of our
// decoder: data of every shape at the sizes where the format has edges, a few
// MiB for hundreds of Huffman rebuilds, and a sample of real PE files.
#include "lzms_test_support.h"

#include "package/lzms.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

void expectRoundTrip(const Bytes& data, unsigned level) {
  const Bytes buffer = makeLzmsBuffer(data, level);
  onEveryX86Road([&](const char*) {
    Bytes out(data.size(), 0xCC);
    ASSERT_TRUE(decompressLzmsBuffer(buffer, out));
    EXPECT_TRUE(sameBytes(out, data));
  });
}

// Levels: 1 is the fastest parse, 50 the default, and delta matches only
// appear from 35 on.
const auto Levels = testing::Values(1u, 50u, 100u);

class EdgeSizes : public testing::TestWithParam<std::tuple<Shape, unsigned>> {};

// 0 to 3 are stored (wimlib refuses them, Windows stores them), 17 and 18
// bracket the x86 filter, 512 and 1024 the rebuild intervals.
TEST_P(EdgeSizes, RoundTrip) {
  const auto [shape, level] = GetParam();
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 17, 18, 100, 511, 512, 513, 1023, 1024, 1025, 4096}) {
    SCOPED_TRACE(size);
    expectRoundTrip(makeData(shape, size, static_cast<std::uint32_t>(size)), level);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EdgeSizes,
                         testing::Combine(testing::Values(Shape::Random, Shape::Text, Shape::Runs,
                                                          Shape::Ramp16, Shape::Audio16,
                                                          Shape::X86Dense),
                                          Levels),
                         [](const auto& info) {
                           return shapeName(std::get<0>(info.param)) + "_level" +
                                  std::to_string(std::get<1>(info.param));
                         });

struct LargeCase {
  Shape shape;
  std::size_t size;
  unsigned level;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << shapeName(c.shape) << ", " << c.size << " bytes, level " << c.level;
}

class Large : public testing::TestWithParam<LargeCase> {};

TEST_P(Large, RoundTrip) {
  const LargeCase& c = GetParam();
  expectRoundTrip(makeData(c.shape, c.size, 7), c.level);
}

constexpr std::size_t MiB = 1u << 20;

INSTANTIATE_TEST_SUITE_P(
    Shapes, Large,
    testing::Values(LargeCase{Shape::Text, 3 * MiB, 50}, LargeCase{Shape::Text, 2 * MiB + 1, 1},
                    LargeCase{Shape::Runs, 2 * MiB, 50}, LargeCase{Shape::Ramp16, 2 * MiB, 50},
                    LargeCase{Shape::Audio16, 2 * MiB + 3, 100},
                    LargeCase{Shape::X86Dense, 3 * MiB, 50}, LargeCase{Shape::Random, MiB, 50},
                    LargeCase{Shape::Pe, 4 * MiB, 1}, LargeCase{Shape::Pe, 4 * MiB - 1, 100}),
    [](const auto& info) {
      return shapeName(info.param.shape) + "_" + std::to_string(info.param.size) + "_level" +
             std::to_string(info.param.level);
    });

// A dozen of Wine's DLLs, evenly spread over the sorted list; all of them
// run under the "slow" label.
std::vector<std::filesystem::path> peSample() {
  std::vector<std::filesystem::path> sample;
  const auto files = winePeFiles();
  for (std::size_t i = 0; i < files.size() && sample.size() < 12; i += files.size() / 12 + 1)
    if (std::filesystem::file_size(files[i]) <= 4 * MiB)
      sample.push_back(files[i]);
  return sample;
}

class PeSample : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(PeSample, RoundTrip) {
  expectRoundTrip(readFile(GetParam()), 50);
}

INSTANTIATE_TEST_SUITE_P(Wine, PeSample, testing::ValuesIn(peSample()), [](const auto& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
});

TEST(WinePeFiles, Present) {
  EXPECT_FALSE(winePeFiles().empty()) << "libwine's PE files are missing; scripts/deps installs it";
}

} // namespace
