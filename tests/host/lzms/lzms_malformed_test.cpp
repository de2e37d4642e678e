// Damaged input is a failure, never a crash: tables of malformed containers
// and blocks, the degenerate inputs that must still decode, and damaged
// blocks judged against wimlib's decoder (same verdict, same bytes). The fuzz
// script runs this file under AddressSanitizer and UBSan as well.
#include "lzms_test_support.h"

#include "package/little_endian.h"
#include "package/lzms.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Feeds damaged and borderline input to the LZMS container decoder and to the raw block decoder,
// and checks the verdict and, where input is accepted, the bytes. Table rows come from a genuine
// fixture with something changed, from a header built here with a chunk appended, or from a few
// bytes given directly. A changed header field needs fixCheckByte afterwards, or the stale check
// byte would be a second reason to reject the row. The tests against wimlib hold no expected
// answers: they draw input from generators with fixed seeds and require both decoders to agree.
Bytes fixture(const char* name) {
  return readFile(lzmsFixtureDir() / name);
}

// Written here from the algorithm (reflected 0xEDB88320), not taken from the
// decoder, so that a header can be damaged in one field only.
void fixCheckByte(Bytes& buffer) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < LzmsBufferHeaderSize; ++i) {
    // The check byte is itself part of the header, so it is left out of its own sum: skipped
    // altogether, not counted as a zero.
    if (i == 6)
      continue;
    crc ^= buffer[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  // Only the low eight bits of the inverted CRC are kept.
  buffer[6] = static_cast<std::uint8_t>(~crc);
}

// A header alone, with no chunk after it. That is a complete buffer only when the total is 0;
// otherwise withChunk adds the rest.
Bytes header(std::uint64_t total, std::uint32_t chunkSize) {
  const auto h = makeLzmsBufferHeader(total, chunkSize);
  return Bytes(h.begin(), h.end());
}

// Appends a four-byte little-endian size and then the chunk. An empty chunk still adds its size
// field, four zero bytes.
Bytes withChunk(Bytes buffer, const Bytes& chunk) {
  appendLe(buffer, chunk.size(), 4);
  buffer.insert(buffer.end(), chunk.begin(), chunk.end());
  return buffer;
}

// A header field changed, the check byte made right again.
Bytes englishWith(std::size_t at, std::uint64_t value, int count) {
  Bytes buffer = fixture("english.lzms");
  writeLe(buffer.data() + at, value, count);
  // With the check byte matching again, the changed field is what the decoder has to object to.
  fixCheckByte(buffer);
  return buffer;
}

// The genuine zeros chunk: a literal, then a repeat match of 4095 bytes.
Bytes zerosChunk() {
  // Skips the header and the four-byte size field, leaving the raw block. It decodes to 1 + 4095 =
  // 4096 bytes, so an output of 4000 or 100 is too short for its match.
  const Bytes buffer = fixture("zeros.lzms");
  return Bytes(buffer.begin() + LzmsBufferHeaderSize + 4, buffer.end());
}

// Four bytes whose first item is a match (the range coder starts at the top).
const Bytes MatchFirst = {0xFF, 0xFF, 0xFF, 0xFF};

// The buffer is a function, so a fixture is read when its test runs, not when the table is built.
// outSize is the output the caller offers, which the decoder compares with the total in the
// header.
struct BufferCase {
  const char* name;
  std::function<Bytes()> buffer;
  std::size_t outSize;
};

// GoogleTest finds this by the argument's type and prints the row's name instead of the raw bytes
// of the struct.
void PrintTo(const BufferCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedBuffer : public testing::TestWithParam<BufferCase> {};

TEST_P(MalformedBuffer, IsRejected) {
  Bytes out(GetParam().outSize);
  EXPECT_FALSE(decompressLzmsBuffer(GetParam().buffer(), out));
}

constexpr std::uint64_t MiB = 1u << 20;

// The name given by the last argument becomes part of the test's name, so rows need unique names
// without spaces or dashes. Where the output size is not the point of a row, it equals the
// header's total, so that it gives no further reason to reject.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedBuffer,
    testing::Values(
        BufferCase{"empty", [] { return Bytes{}; }, 0},
        BufferCase{"header_cut_short",
                   [] {
                     Bytes b = fixture("english.lzms");
                     b.resize(LzmsBufferHeaderSize - 1);
                     return b;
                   },
                   1600},
        BufferCase{"bad_magic", [] { return englishWith(0, 0xC0E5510B, 4); }, 1600},
        BufferCase{"header_size_23", [] { return englishWith(4, 23, 2); }, 1600},
        BufferCase{"header_size_25", [] { return englishWith(4, 25, 2); }, 1600},
        BufferCase{"check_byte_off",
                   [] {
                     Bytes b = fixture("english.lzms");
                     // Changed without fixCheckByte on purpose: here the check byte is the damage.
                     ++b[6];
                     return b;
                   },
                   1600},
        BufferCase{"algorithm_xpress", [] { return englishWith(7, 3, 1); }, 1600},
        BufferCase{"algorithm_xpress_huffman", [] { return englishWith(7, 4, 1); }, 1600},
        BufferCase{"flags_set", [] { return englishWith(20, 1, 4); }, 1600},
        BufferCase{"chunk_size_zero_with_data", [] { return englishWith(16, 0, 4); }, 1600},
        BufferCase{"chunk_size_below_total", [] { return englishWith(16, 800, 4); }, 1600},
        BufferCase{"chunk_size_above_total", [] { return englishWith(16, 1601, 4); }, 1600},
        BufferCase{"chunk_size_one_for_empty_buffer", [] { return header(0, 1); }, 0},
        BufferCase{"chunk_size_above_64_mib",
                   [] {
                     Bytes b = header(64 * MiB + 1, 0);
                     // Total and chunk size are both 64 MiB + 1, so the row is not a mismatch
                     // between the two. Writing the field by hand makes the check byte stale,
                     // hence the call after it.
                     writeLe(b.data() + 16, 64 * MiB + 1, 4);
                     fixCheckByte(b);
                     return b;
                   },
                   64 * MiB + 1},
        BufferCase{"output_larger_than_total", [] { return fixture("english.lzms"); }, 1601},
        BufferCase{"output_smaller_than_total", [] { return fixture("english.lzms"); }, 1599},
        BufferCase{"size_field_cut_short",
                   [] {
                     Bytes b = header(1600, 1600);
                     // Two of the four bytes of a size field, and then the buffer ends.
                     b.push_back(0x92);
                     b.push_back(0x00);
                     return b;
                   },
                   1600},
        BufferCase{"chunk_cut_short",
                   [] {
                     Bytes b = fixture("english.lzms");
                     b.pop_back();
                     return b;
                   },
                   1600},
        BufferCase{"size_field_beyond_the_end",
                   [] {
                     Bytes b = fixture("english.lzms");
                     // The true chunk length is what follows the header less 4; less 3 claims one
                     // byte too many. If 104 bytes follow, the chunk has 100 and the field says
                     // 101. The field lies outside the header, so the check byte needs no change.
                     writeLe(b.data() + LzmsBufferHeaderSize, b.size() - LzmsBufferHeaderSize - 3,
                             4);
                     return b;
                   },
                   1600},
        BufferCase{"trailing_byte",
                   [] {
                     Bytes b = fixture("english.lzms");
                     b.push_back(0);
                     return b;
                   },
                   1600},
        BufferCase{"trailing_bytes_after_empty_buffer",
                   [] {
                     Bytes b = header(0, 0);
                     // The header alone would be a valid empty buffer. The four zeros look like
                     // the size field of an empty chunk, and are still too much.
                     b.resize(b.size() + 4);
                     return b;
                   },
                   0},
        BufferCase{"stored_chunk_cut_short",
                   [] {
                     Bytes b = fixture("random.lzms");
                     b.pop_back();
                     return b;
                   },
                   2048},
        BufferCase{"empty_chunk", [] { return withChunk(header(64, 64), {}); }, 64},
        BufferCase{"odd_chunk",
                   [] {
                     // LZMS reads its input in 16-bit units, so an odd length can't be a block.
                     return withChunk(header(64, 64), {0, 0, 0, 0, 0});
                   },
                   64},
        BufferCase{"two_byte_chunk",
                   [] {
                     // Even, but less than the 32 bits the range decoder takes to start.
                     return withChunk(header(64, 64), {0, 0});
                   },
                   64},
        BufferCase{"chunk_decodes_past_its_size",
                   [] { return withChunk(header(4000, 4000), zerosChunk()); }, 4000},
        BufferCase{"chunk_matches_before_its_start",
                   [] { return withChunk(header(10, 10), MatchFirst); }, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The same kinds of damage with no container around them: the block carries no length of its own,
// so outSize alone says how much to decode.
struct BlockCase {
  const char* name;
  Bytes in;
  std::size_t outSize;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(MalformedBlock, IsRejected) {
  Bytes out(GetParam().outSize);
  EXPECT_FALSE(decompressLzmsBlock(GetParam().in, out));
}

// An odd size is refused even when no output is wanted. MatchFirst fails at sizes 1 and 2 as it
// does at 10, since its first item has nothing behind it to copy.
INSTANTIATE_TEST_SUITE_P(Table, MalformedBlock,
                         testing::Values(BlockCase{"no_bytes", {}, 10},
                                         BlockCase{"two_bytes", {0, 0}, 10},
                                         BlockCase{"three_bytes", {0, 0, 0}, 10},
                                         BlockCase{"odd_size", {0, 0, 0, 0, 0}, 10},
                                         BlockCase{"odd_size_empty_output", {0, 0, 0, 0, 0}, 0},
                                         BlockCase{"match_before_the_start", MatchFirst, 10},
                                         BlockCase{"size_1_match", MatchFirst, 1},
                                         BlockCase{"size_2_match", MatchFirst, 2},
                                         BlockCase{"length_past_the_end", zerosChunk(), 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs at the edges that are valid and must decode to exactly this.
struct ValidCase {
  const char* name;
  Bytes in;
  Bytes want;
  bool isBuffer; // else a raw block
};

void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << c.name;
}

class DegenerateInput : public testing::TestWithParam<ValidCase> {};

TEST_P(DegenerateInput, Decodes) {
  const ValidCase& c = GetParam();
  // The filler differs from the bytes the rows want, so a byte the decoder left unwritten shows up
  // in the comparison.
  Bytes out(c.want.size(), 0xCC);
  ASSERT_TRUE(c.isBuffer ? decompressLzmsBuffer(c.in, out) : decompressLzmsBlock(c.in, out));
  EXPECT_EQ(out, c.want);
}

// The single 'x' would be too short for a block; it is taken as stored because the chunk is as
// long as the output. The same four zero bytes serve for outputs of 0, 1, 2 and 1000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, DegenerateInput,
    testing::Values(ValidCase{"empty_buffer_is_a_header", header(0, 0), {}, true},
                    ValidCase{"one_stored_byte", withChunk(header(1, 1), {'x'}), {'x'}, true},
                    ValidCase{"empty_block", {0, 0, 0, 0}, {}, false},
                    // Both streams run dry at once and read as zeros: literals of 0.
                    ValidCase{"streams_past_their_end", {0, 0, 0, 0}, Bytes(1000, 0), false},
                    ValidCase{"size_1_block", {0, 0, 0, 0}, {0}, false},
                    ValidCase{"size_2_block", {0, 0, 0, 0}, {0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Our verdict and bytes against wimlib's for one block (size >= 3).
testing::AssertionResult agreesWithWimlibOnThisRoad(const Bytes& in, std::size_t size) {
  // Different fillers, so that a byte neither decoder wrote counts as a difference instead of
  // matching by chance.
  Bytes ours(size, 0xAA);
  Bytes theirs(size, 0x55);
  const bool ok = decompressLzmsBlock(in, ours);
  const bool wimlibOk = wimlibDecompress(in, theirs);
  if (ok != wimlibOk)
    return testing::AssertionFailure() << "we say " << ok << ", wimlib " << wimlibOk << " (N "
                                       << in.size() << ", size " << size << ")";
  // Bytes are compared only when both accept. After a refusal the output may be partly written,
  // and the two need not have stopped at the same place.
  if (ok)
    return sameBytes(ours, theirs);
  return testing::AssertionSuccess();
}

testing::AssertionResult agreesWithWimlib(const Bytes& in, std::size_t size) {
  testing::AssertionResult result = testing::AssertionSuccess();
  onEveryX86Road([&](const char* road) {
    // Once a road has disagreed the others are skipped, which keeps the first failure and the name
    // of its road in the message.
    if (result)
      result = agreesWithWimlibOnThisRoad(in, size) << " on the " << road;
  });
  return result;
}

TEST(DamagedBlocks, AgreeWithWimlib) {
  struct Base {
    Shape shape;
    std::size_t size;
    unsigned level;
  };
  // The standard fixes the sequence mt19937 gives for a seed, and plain remainders keep it the
  // same with every library. A draw added or removed changes the cases that follow it.
  std::mt19937 rng(1);
  for (const Base& base : {Base{Shape::Text, 6000, 50}, Base{Shape::X86Dense, 20000, 50},
                           Base{Shape::Ramp16, 4000, 100}, Base{Shape::Audio16, 5000, 100},
                           Base{Shape::Runs, 3000, 50}, Base{Shape::Pe, 30000, 50}}) {
    const Bytes data = makeData(base.shape, base.size, 3);
    const Bytes block = wimlibCompress(data, base.level);
    // The compressor returns nothing when it gains nothing, and the remainders by in.size() below
    // would then divide by zero.
    ASSERT_FALSE(block.empty()) << shapeName(base.shape);
    // Agreement on the intact block comes first, so a later difference can be put down to the
    // damage.
    ASSERT_TRUE(agreesWithWimlib(block, data.size())) << shapeName(base.shape) << " undamaged";
    for (int round = 0; round < 300; ++round) {
      Bytes in = block;
      std::size_t size = data.size();
      const char* kind = "";
      switch (rng() % 5) {
      case 0:
        kind = "bits flipped";
        // One to four flips; two may hit the same bit and cancel out.
        for (unsigned n = 1 + rng() % 4; n > 0; --n)
          in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        kind = "cut short";
        // The new length runs from 0 to one less than before, so the block does get shorter, and
        // may end up empty or odd.
        in.resize(rng() % in.size());
        break;
      case 2:
        kind = "extended";
        for (unsigned n = 1 + rng() % 64; n > 0; --n)
          in.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 3:
        kind = "wrong size";
        // The block stays intact and only the requested size changes. For 6000 bytes the draw
        // gives 3 to 12002, too short as well as too long, and not below the 3 the comparison
        // needs.
        size = 3 + rng() % (2 * size);
        break;
      default:
        kind = "range overwritten";
        // Overwrites up to 16 bytes and stops at the end of the block: starting two bytes before
        // it, only two are changed.
        for (std::size_t at = rng() % in.size(), n = 1 + rng() % 16; n > 0 && at < in.size(); --n)
          in[at++] = static_cast<std::uint8_t>(rng());
        break;
      }
      ASSERT_TRUE(agreesWithWimlib(in, size))
          << shapeName(base.shape) << ", round " << round << ": " << kind;
    }
  }
}

// Noise with no valid block behind it: 0 to 199 bytes of input for 3 to 3002 of output. Empty and
// odd inputs are among them, and wimlib has to refuse those as well.
TEST(RandomBlocks, AgreeWithWimlib) {
  std::mt19937 rng(2);
  for (int round = 0; round < 2000; ++round) {
    Bytes in(rng() % 200);
    for (auto& byte : in)
      byte = static_cast<std::uint8_t>(rng());
    ASSERT_TRUE(agreesWithWimlib(in, 3 + rng() % 3000)) << "round " << round;
  }
}

} // namespace
