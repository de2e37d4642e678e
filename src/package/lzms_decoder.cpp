// LZMS block decoder: range-coded item kinds, adaptive Huffman codes read from
// the back of the block, LZ and delta matches, then the x86 call/jump filter.
#include "package/lzms_decoder.h"
#include "package/lzms.h"

#include "common/test_hooks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Slot tables

inline constexpr unsigned NumOffsetSlots = 799;
inline constexpr unsigned NumLengthSlots = 54;

struct SlotTable {
  std::array<std::uint32_t, NumOffsetSlots + 1> base{}; // one past the end included
  std::array<std::uint8_t, NumOffsetSlots> extraBits{};
};

// Both tables grow by 2^extra per slot from a base of 1, so only the runs of
// equal extra-bit counts need to be written down.
template <std::size_t Runs> constexpr SlotTable makeSlotTable(const std::uint8_t (&runs)[Runs][2]) {
  SlotTable table;
  std::uint32_t base = 1;
  unsigned slot = 0;
  for (const auto& run : runs)
    for (unsigned i = 0; i < run[1]; ++i, ++slot) {
      table.base[slot] = base;
      table.extraBits[slot] = run[0];
      base += 1u << run[0];
    }
  table.base[slot] = base;
  return table;
}

constexpr std::uint8_t OffsetRuns[][2] = {
    {0, 8},   {2, 9},   {3, 7},   {4, 10},  {5, 15},   {6, 15},  {7, 20},
    {8, 20},  {9, 30},  {10, 33}, {11, 40}, {12, 42},  {13, 45}, {14, 60},
    {15, 73}, {16, 80}, {17, 85}, {18, 95}, {19, 105}, {20, 6},  {30, 1}};
constexpr std::uint8_t LengthRuns[][2] = {{0, 26}, {1, 4}, {2, 6}, {3, 4},  {4, 5},  {5, 2}, {6, 1},
                                          {7, 1},  {8, 1}, {9, 1}, {10, 1}, {16, 1}, {30, 1}};

constexpr SlotTable OffsetSlots = makeSlotTable(OffsetRuns);
constexpr SlotTable LengthSlots = makeSlotTable(LengthRuns);

static_assert(OffsetSlots.base[NumOffsetSlots] == 1180427429u);
static_assert(OffsetSlots.base[729] == 67364005u && OffsetSlots.base[798] == 106685605u);
static_assert(LengthSlots.base[NumLengthSlots] == 1073809579u);
static_assert(LengthSlots.base[53] == 67755u);

// Offset alphabet size of a block: one slot per offset that can occur in it.
unsigned offsetAlphabetSize(std::uint32_t size) {
  if (size < 2)
    return 0;
  const auto* end = OffsetSlots.base.data() + NumOffsetSlots;
  return static_cast<unsigned>(std::upper_bound(OffsetSlots.base.data(), end, size - 1) -
                               OffsetSlots.base.data());
}

// One unaligned load on little-endian machines.
template <class T> [[gnu::always_inline]] inline T loadLe(const std::uint8_t* p) {
  T value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof value; ++i)
      value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  }
  return value;
}

std::uint32_t loadLe16(const std::uint8_t* p) {
  return loadLe<std::uint16_t>(p);
}
std::uint32_t loadLe32(const std::uint8_t* p) {
  return loadLe<std::uint32_t>(p);
}
std::uint64_t loadLe64(const std::uint8_t* p) {
  return loadLe<std::uint64_t>(p);
}

void storeLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ---------------------------------------------------------------------------
// Range decoder and its adaptive probabilities (the forward stream)

struct RangeDecoder {
  std::uint32_t range;
  std::uint32_t code;
  const std::uint8_t* next;
  const std::uint8_t* end;
};

// The last 64 bits decoded with this entry; `zeros` counts the 0 bits in
// `history` so that the probability needs no population count.
struct Probability {
  std::uint64_t history;
  std::uint32_t zeros;
};

// The entries live in the decoder; the state (the context's last bits) is a
// local of the block loop so that it stays in a register.
template <unsigned Entries> struct DecisionContext {
  Probability* entries;
  std::uint32_t state;
};

template <unsigned Entries>
[[gnu::always_inline]] inline unsigned decodeBit(RangeDecoder& rd,
                                                 DecisionContext<Entries>& context) {
  Probability& entry = context.entries[context.state];
  if (rd.range < 0x10000) {
    // Past the end the stream reads as zeros; that is not an error.
    std::uint32_t word = 0;
    if (rd.next != rd.end) {
      word = loadLe16(rd.next);
      rd.next += 2;
    }
    rd.range <<= 16;
    rd.code = (rd.code << 16) | word;
  }
  // The chance of a 0, in 64ths, kept away from 0 and 1.
  const std::uint32_t zeros = entry.zeros;
  const std::uint32_t numerator = zeros + (zeros == 0) - (zeros == 64);
  const std::uint32_t bound = (rd.range >> 6) * numerator;
  unsigned bit;
  if (rd.code < bound) {
    rd.range = bound;
    bit = 0;
  } else {
    rd.code -= bound;
    rd.range -= bound;
    bit = 1;
  }
  entry.zeros += static_cast<std::uint32_t>(entry.history >> 63) - bit;
  entry.history = (entry.history << 1) | bit;
  context.state = ((context.state << 1) | bit) & (Entries - 1);
  return bit;
}

// ---------------------------------------------------------------------------
// Backward bitstream

// Bits are consumed from the top of `buf`; `left` of them are valid. Bits
// below those are either zero or already the stream's next bits, so loading
// the same word twice is harmless.
struct BitReader {
  std::uint64_t buf;
  unsigned left;
  const std::uint8_t* next; // one past the next word to load; moves down
  const std::uint8_t* begin;
};

// Enough for a 15-bit codeword and a 30-bit extra field in one go.
inline constexpr unsigned MaxFieldPair = 45;

// Word by word near the start of the buffer, and zeros before it. Takes and
// returns the reader by value so that the hot loop's copy stays in registers.
[[gnu::noinline]] BitReader refillNearStart(BitReader br) {
  while (br.left <= 48) {
    std::uint64_t word = 0;
    if (br.next != br.begin) {
      br.next -= 2;
      word = loadLe16(br.next);
    }
    br.buf |= word << (48 - br.left);
    br.left += 16;
  }
  return br;
}

// Leaves at least `bits` (up to 49) in the buffer.
[[gnu::always_inline]] inline void ensureBits(BitReader& br, unsigned bits) {
  if (br.left >= bits)
    return;
  if (br.next - br.begin >= 8) [[likely]] {
    // Four words at once: as a little-endian u64 the word read first is on top.
    br.buf |= loadLe64(br.next - 8) >> br.left;
    const unsigned words = (64 - br.left) >> 4;
    br.next -= 2 * words;
    br.left += 16 * words;
  } else {
    br = refillNearStart(br);
  }
}

// Up to 30 bits; needs them in the buffer.
[[gnu::always_inline]] inline std::uint32_t readBits(BitReader& br, unsigned count) {
  // Two shifts so that a count of 0 gives 0 without a 64-bit shift.
  const auto value = static_cast<std::uint32_t>((br.buf >> 1) >> (63 - count));
  br.buf <<= count;
  br.left -= count;
  return value;
}

// ---------------------------------------------------------------------------
// Adaptive Huffman codes

inline constexpr unsigned MaxCodewordLength = 15;
inline constexpr unsigned MaxSymbols = NumOffsetSlots;

// Table entries: symbol << 16 | codeword length, or for a prefix whose
// codewords are longer than the table's bits, subtable start << 16 |
// SubtableFlag | subtable bits.
inline constexpr std::uint32_t SubtableFlag = 0x10;
inline constexpr std::uint32_t LengthMask = 0x0F;

template <unsigned Symbols, unsigned TableBits, unsigned RebuildInterval> struct AdaptiveCode {
  static constexpr unsigned tableBits = TableBits;
  static constexpr unsigned rebuildInterval = RebuildInterval;
  std::uint32_t numSymbols;
  std::uint32_t countdown;
  std::array<std::uint32_t, Symbols> freqs;
  // Every subtable holds at least two codewords and has at most
  // 2^(15 - TableBits) entries.
  std::array<std::uint32_t, (1u << TableBits) + Symbols / 2 * (1u << (15 - TableBits))> table;
};

// Working arrays of one rebuild, shared by all codes.
struct BuildScratch {
  std::array<std::uint16_t, MaxSymbols> leaves;          // symbols by frequency, then value
  std::array<std::uint32_t, MaxSymbols + 2> leafWeights; // + sentinels
  std::array<std::uint32_t, MaxSymbols> nodeWeights;
  std::array<std::uint16_t, MaxSymbols> nodeParents;
  std::array<std::uint16_t, MaxSymbols> nodeDepths;
  std::array<std::uint8_t, MaxSymbols> lengths;
  std::array<std::uint16_t, MaxSymbols> byLength; // symbols by length, then value
};

// Puts the symbols in leaf order (frequency, then value) with their weights,
// and meanwhile halves the frequencies for the next period: the new code
// uses the counts from before. Frequencies stay small (below 2 * (rebuild
// interval + 1) + 1), and only a few are large, so a counting sort over
// small values, sized to the alphabet, and a sorted tail do.
//
// Neighbouring symbols often share a bucket, and a run of increments of one
// counter is a chain of store-to-load waits; so the lower and the upper half
// of the alphabet go through separate counters side by side.
void sortLeaves(std::uint32_t* freqs, unsigned n, BuildScratch& s) {
  const unsigned last = std::clamp(std::bit_ceil(n), 32u, 256u) - 1;
  auto bucket = [last](std::uint32_t freq) { return std::min(freq - 1, last); };
  std::array<std::uint16_t, 256> lower;
  std::array<std::uint16_t, 256> upper;
  std::fill_n(lower.data(), last + 1, std::uint16_t{0});
  std::fill_n(upper.data(), last + 1, std::uint16_t{0});
  const unsigned half = n / 2;
  for (unsigned a = 0, b = half; a < half; ++a, ++b) {
    ++lower[bucket(freqs[a])];
    ++upper[bucket(freqs[b])];
  }
  if (n % 2 != 0)
    ++upper[bucket(freqs[n - 1])];
  unsigned total = 0;
  for (unsigned k = 0; k <= last; ++k) {
    const unsigned count = lower[k] + upper[k];
    upper[k] = static_cast<std::uint16_t>(total + lower[k]);
    lower[k] = static_cast<std::uint16_t>(total);
    total += count;
  }
  const unsigned tailStart = lower[last];
  auto place = [&](std::uint16_t& start, unsigned sym) {
    const std::uint32_t freq = freqs[sym];
    s.leaves[start] = static_cast<std::uint16_t>(sym);
    s.leafWeights[start] = freq;
    ++start;
    freqs[sym] = (freq >> 1) + 1;
  };
  for (unsigned a = 0, b = half; a < half; ++a, ++b) {
    place(lower[bucket(freqs[a])], a);
    place(upper[bucket(freqs[b])], b);
  }
  if (n % 2 != 0)
    place(upper[bucket(freqs[n - 1])], n - 1);
  if (n - tailStart > 1) {
    // Frequency above value: symbols fit in 10 bits, frequencies in 12.
    std::uint32_t* keys = s.nodeWeights.data();
    for (unsigned i = tailStart; i < n; ++i)
      keys[i] = s.leafWeights[i] << 10 | s.leaves[i];
    std::sort(keys + tailStart, keys + n);
    for (unsigned i = tailStart; i < n; ++i) {
      s.leaves[i] = static_cast<std::uint16_t>(keys[i] & 0x3FF);
      s.leafWeights[i] = keys[i] >> 10;
    }
  }
}

// Number of codewords of each length, from the two-queue Huffman tree over
// the sorted leaves; ties go to the leaf.
void countLengths(unsigned n, BuildScratch& s, std::array<unsigned, 16>& counts) {
  // Sentinels stand for an exhausted leaf queue and for the node not made
  // yet, so each pick is one comparison and compiles without a branch.
  constexpr std::uint32_t None = 0xFFFFFFFFu;
  s.leafWeights[n] = None;
  s.leafWeights[n + 1] = None;
  unsigned leaf = 0;
  unsigned node = 0;
  for (unsigned k = 0; k + 1 < n; ++k) {
    s.nodeWeights[k] = None;
    // Runs of light leaves pair up among themselves (leaves are sorted, so
    // the second one decides); that is most merges, and predictable.
    if (s.leafWeights[leaf + 1] <= s.nodeWeights[node]) {
      s.nodeWeights[k] = s.leafWeights[leaf] + s.leafWeights[leaf + 1];
      leaf += 2;
      continue;
    }
    std::uint32_t sum = 0;
    for (int pick = 0; pick < 2; ++pick) {
      const std::uint32_t leafWeight = s.leafWeights[leaf];
      const std::uint32_t nodeWeight = s.nodeWeights[node];
      const bool takeLeaf = leafWeight <= nodeWeight;
      // Rewritten until the node is really taken; the root's is never read.
      s.nodeParents[node] = static_cast<std::uint16_t>(k);
      sum += takeLeaf ? leafWeight : nodeWeight;
      leaf += takeLeaf;
      node += !takeLeaf;
    }
    s.nodeWeights[k] = sum;
  }

  // Leaves at depth d are the child slots of the internal nodes at depth
  // d - 1 that are not internal nodes themselves.
  const unsigned root = n - 2;
  // Two histograms, alternating, for the same reason as in sortLeaves.
  std::array<std::array<unsigned, MaxCodewordLength + 1>, 2> perDepth{};
  perDepth[0][0] = 1;
  s.nodeDepths[root] = 0;
  bool tooDeep = false;
  for (unsigned k = root; k-- > 0;) {
    const unsigned depth = s.nodeDepths[s.nodeParents[k]] + 1u;
    s.nodeDepths[k] = static_cast<std::uint16_t>(depth);
    tooDeep |= depth >= MaxCodewordLength;
    ++perDepth[k & 1][std::min(depth, MaxCodewordLength)];
  }
  std::array<unsigned, MaxCodewordLength + 1> internal;
  for (unsigned d = 0; d <= MaxCodewordLength; ++d)
    internal[d] = perDepth[0][d] + perDepth[1][d];
  counts[0] = 0;
  for (unsigned length = 1; length <= MaxCodewordLength; ++length)
    counts[length] = 2 * internal[length - 1] - (length < MaxCodewordLength ? internal[length] : 0);
  if (!tooDeep) [[likely]]
    return;

  // Cannot happen with LZMS frequencies, but kept the way the encoder limits
  // lengths to 15: a node that would be too deep splits the longest codeword
  // still available instead.
  counts.fill(0);
  counts[1] = 2;
  for (unsigned k = root; k-- > 0;) {
    unsigned length = s.nodeDepths[k];
    if (length >= MaxCodewordLength) {
      length = MaxCodewordLength - 1;
      while (length > 1 && counts[length] == 0)
        --length;
    }
    --counts[length];
    counts[length + 1] += 2;
  }
}

// Writes `count` (a power of two) copies of `entry`; counts vary from symbol
// to symbol, so small ones avoid a loop.
[[gnu::always_inline]] inline void fillEntries(std::uint32_t* p, unsigned count,
                                               std::uint32_t entry) {
  if (count <= 2) {
    p[0] = entry;
    p[count - 1] = entry;
    return;
  }
  const std::uint64_t pair = static_cast<std::uint64_t>(entry) << 32 | entry;
  for (unsigned k = 0; k < count; k += 4) {
    std::memcpy(p + k, &pair, 8);
    std::memcpy(p + k + 2, &pair, 8);
  }
}

// Builds the decode table of the canonical code for `freqs` (n >= 2), then
// halves the frequencies.
void buildTable(std::uint32_t* freqs, unsigned n, unsigned tableBits, std::uint32_t* table,
                BuildScratch& s) {
  sortLeaves(freqs, n, s);
  std::array<unsigned, 16> counts;
  countLengths(n, s, counts);

  // Longest codewords to the rarest symbols, in leaf order. Then the
  // symbols by length and value, again with the two halves side by side.
  const unsigned half = n / 2;
  std::array<unsigned, 16> lower;
  std::array<unsigned, 16> upper;
  unsigned leaf = 0;
  for (unsigned length = MaxCodewordLength; length >= 1; --length) {
    unsigned lowerCount = 0;
    for (unsigned i = 0; i < counts[length]; ++i) {
      const unsigned sym = s.leaves[leaf++];
      s.lengths[sym] = static_cast<std::uint8_t>(length);
      lowerCount += sym < half;
    }
    lower[length] = lowerCount;
  }
  unsigned total = 0;
  for (unsigned length = 1; length <= MaxCodewordLength; ++length) {
    upper[length] = total + lower[length];
    lower[length] = total;
    total += counts[length];
  }
  for (unsigned a = 0, b = half; a < half; ++a, ++b) {
    s.byLength[lower[s.lengths[a]]++] = static_cast<std::uint16_t>(a);
    s.byLength[upper[s.lengths[b]]++] = static_cast<std::uint16_t>(b);
  }
  if (n % 2 != 0)
    s.byLength[upper[s.lengths[n - 1]]++] = static_cast<std::uint16_t>(n - 1);

  // Canonical codewords, left-aligned to 15 bits, are consecutive in
  // (length, symbol) order, so the table fills from the front.
  const unsigned shift = MaxCodewordLength - tableBits;
  std::uint32_t codeword = 0;
  unsigned i = 0;
  for (; i < n; ++i) {
    const unsigned sym = s.byLength[i];
    const unsigned length = s.lengths[sym];
    if (length > tableBits)
      break;
    fillEntries(table + (codeword >> shift), 1u << (tableBits - length), sym << 16 | length);
    codeword += 1u << (MaxCodewordLength - length);
  }

  unsigned nextSubtable = 1u << tableBits;
  while (i < n) {
    const std::uint32_t prefix = codeword >> shift;
    const std::uint32_t prefixEnd = (prefix + 1) << shift;
    // Lengths only grow in this order: the prefix's last codeword is its longest.
    unsigned last = i;
    for (std::uint32_t c = codeword; c < prefixEnd; ++last)
      c += 1u << (MaxCodewordLength - s.lengths[s.byLength[last]]);
    const unsigned maxLength = s.lengths[s.byLength[last - 1]];
    const unsigned subBits = maxLength - tableBits;
    table[prefix] = nextSubtable << 16 | SubtableFlag | subBits;
    for (; i < last; ++i) {
      const unsigned sym = s.byLength[i];
      const unsigned length = s.lengths[sym];
      const unsigned index = (codeword - (prefix << shift)) >> (MaxCodewordLength - maxLength);
      fillEntries(table + nextSubtable + index, 1u << (maxLength - length), sym << 16 | length);
      codeword += 1u << (MaxCodewordLength - length);
    }
    nextSubtable += 1u << subBits;
  }
}

// A one-symbol code needs no table, and its count no halving: it is never read.
template <class Code> void rebuildCode(Code& code, BuildScratch& s) {
  if (code.numSymbols >= 2)
    buildTable(code.freqs.data(), code.numSymbols, Code::tableBits, code.table.data(), s);
  code.countdown = Code::rebuildInterval;
}

// A one-symbol code decodes its symbol from no bits; an empty one is never
// consulted (the caller rejects the match that would need it).
template <class Code> void resetCode(Code& code, unsigned numSymbols, BuildScratch& s) {
  code.numSymbols = numSymbols;
  std::fill_n(code.freqs.data(), numSymbols, 1u);
  if (numSymbols == 1)
    std::fill_n(code.table.data(), 1u << Code::tableBits, 0u);
  rebuildCode(code, s);
}

// Needs 15 bits in the reader.
template <class Code>
[[gnu::always_inline]] inline unsigned decodeSymbol(BitReader& br, Code& code, BuildScratch& s) {
  constexpr unsigned bits = Code::tableBits;
  std::uint32_t entry = code.table[br.buf >> (64 - bits)];
  if (entry & SubtableFlag) [[unlikely]]
    entry = code.table[(entry >> 16) + ((br.buf << bits) >> (64 - (entry & LengthMask)))];
  const unsigned length = entry & LengthMask;
  br.buf <<= length;
  br.left -= length;
  const unsigned sym = entry >> 16;
  ++code.freqs[sym];
  if (--code.countdown == 0) [[unlikely]]
    rebuildCode(code, s);
  return sym;
}

// ---------------------------------------------------------------------------
// Matches

// Word copies may run up to 15 bytes past the match; those bytes are written
// again by the following items, so only the buffer's end needs a margin.
[[gnu::always_inline]] inline std::uint8_t*
copyLzMatch(std::uint8_t* dst, std::size_t offset, std::size_t length, const std::uint8_t* outEnd) {
  const std::uint8_t* src = dst - offset;
  std::uint8_t* const end = dst + length;
  if (offset >= 16 && outEnd - end >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (offset >= 8 && outEnd - end >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (offset == 1) {
    std::memset(dst, *src, length);
  } else {
    do
      *dst++ = *src++;
    while (dst != end);
  }
  return end;
}

// Rare in executables; kept out of line so that the item loop stays small.
[[gnu::noinline]] std::uint8_t* applyDeltaMatch(std::uint8_t* dst, std::size_t offset,
                                                std::size_t span, std::size_t length) {
  std::uint8_t* const end = dst + length;
  do {
    *dst = static_cast<std::uint8_t>(*(dst - offset) + *(dst - span) - *(dst - offset - span));
  } while (++dst != end);
  return end;
}

// ---------------------------------------------------------------------------
// x86 filter

inline constexpr std::uint32_t X86MinSize = 18;

// Opcode length of a translated instruction at p, 0 for anything else.
// E8 is handled by the caller.
[[gnu::always_inline]] inline unsigned x86OpcodeLength(const std::uint8_t* p) {
  switch (p[0]) {
  case 0xFF:
    return p[1] == 0x15 ? 2 : 0;
  case 0xF0:
    return p[1] == 0x83 && p[2] == 0x05 ? 3 : 0;
  case 0x48:
  case 0x4C:
    return (p[2] & 7) == 5 && (p[1] == 0x8D || (p[0] == 0x48 && p[1] == 0x8B && p[2] < 0x10)) ? 3
                                                                                              : 0;
  default:
    return 0;
  }
}

struct X86State {
  std::int32_t lastX86;
  std::int32_t* lastTarget;
};

// Handles the instruction at out[i] (which is no E9) and returns where the
// scan goes on.
[[gnu::always_inline]] inline std::int32_t undoX86At(std::uint8_t* out, std::int32_t i,
                                                     X86State& state) {
  std::int32_t opcodeLength = 1;
  std::int32_t window = 511;
  if (out[i] != 0xE8) {
    opcodeLength = static_cast<std::int32_t>(x86OpcodeLength(out + i));
    if (opcodeLength == 0)
      return i + 1;
    window = 1023;
  }
  std::uint8_t* operand = out + i + opcodeLength;
  std::uint32_t value = loadLe32(operand);
  // Compared with the opcode's position, while the history holds operand ends.
  if (i - state.lastX86 <= window) {
    value -= static_cast<std::uint32_t>(i);
    storeLe32(operand, value);
  }
  // From the relative form in both cases.
  const std::uint32_t target = (static_cast<std::uint32_t>(i) + value) & 0xFFFF;
  const std::int32_t operandEnd = i + opcodeLength + 3;
  if (operandEnd - state.lastTarget[target] <= 65535)
    state.lastX86 = operandEnd;
  state.lastTarget[target] = operandEnd;
  return operandEnd + 1;
}

// The scan goes through a bit mask of the positions in a window that start
// E8, E9 or a translated instruction. Later starts in the same window stay
// valid: a translation only rewrites its operand, which the scan skips.
[[gnu::always_inline]] inline std::int32_t undoX86Window(std::uint8_t* out, std::int32_t base,
                                                         std::uint32_t starts, std::int32_t width,
                                                         std::int32_t end, X86State& state) {
  std::int32_t i = base;
  while (starts != 0) {
    i = base + std::countr_zero(starts);
    if (i >= end)
      return end;
    i = out[i] == 0xE9 ? i + 5 : undoX86At(out, i, state);
    starts = i - base >= width ? 0 : starts & (~0u << (i - base));
  }
  return std::max(i, base + width);
}

#if defined(__SSE2__)
// Bit c set when p[c] starts E8, E9 or a translated instruction (c < 16).
// Reads p[0 … 17].
[[gnu::always_inline]] inline std::uint32_t x86Starts16(const std::uint8_t* p) {
  auto load = [](const std::uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  auto is = [](__m128i v, int byte) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)));
  };
  auto with = [](__m128i v, int bits) {
    return _mm_or_si128(v, _mm_set1_epi8(static_cast<char>(bits)));
  };
  const __m128i b0 = load(p);
  const __m128i b1 = load(p + 1);
  const __m128i b2 = load(p + 2);
  const __m128i call = is(with(b0, 0x01), 0xE9); // E8, E9
  const __m128i indirect = _mm_and_si128(is(b0, 0xFF), is(b1, 0x15));
  const __m128i locked = _mm_and_si128(_mm_and_si128(is(b0, 0xF0), is(b1, 0x83)), is(b2, 0x05));
  const __m128i lea = _mm_and_si128(_mm_and_si128(is(with(b0, 0x04), 0x4C), is(b1, 0x8D)),
                                    is(with(b2, 0xF8), 0xFD)); // 48/4C 8D, m & 7 == 5
  const __m128i mov = _mm_and_si128(_mm_and_si128(is(b0, 0x48), is(b1, 0x8B)),
                                    is(with(b2, 0x08), 0x0D)); // 48 8B 05/0D
  const __m128i any =
      _mm_or_si128(_mm_or_si128(call, indirect), _mm_or_si128(locked, _mm_or_si128(lea, mov)));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(any));
}

// The same over 32 bytes, reading p[0 … 33]. (Lambdas would not inherit
// the target attribute, hence the small functions.)
[[gnu::target("avx2")]] inline __m256i is32(__m256i v, int byte) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(byte)));
}

[[gnu::target("avx2")]] inline __m256i with32(__m256i v, int bits) {
  return _mm256_or_si256(v, _mm256_set1_epi8(static_cast<char>(bits)));
}

[[gnu::target("avx2")]] inline std::uint32_t x86Starts32(const std::uint8_t* p) {
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  const __m256i call = is32(with32(b0, 0x01), 0xE9);
  const __m256i indirect = _mm256_and_si256(is32(b0, 0xFF), is32(b1, 0x15));
  const __m256i locked =
      _mm256_and_si256(_mm256_and_si256(is32(b0, 0xF0), is32(b1, 0x83)), is32(b2, 0x05));
  const __m256i lea = _mm256_and_si256(
      _mm256_and_si256(is32(with32(b0, 0x04), 0x4C), is32(b1, 0x8D)), is32(with32(b2, 0xF8), 0xFD));
  const __m256i mov = _mm256_and_si256(_mm256_and_si256(is32(b0, 0x48), is32(b1, 0x8B)),
                                       is32(with32(b2, 0x08), 0x0D));
  const __m256i any = _mm256_or_si256(_mm256_or_si256(call, indirect),
                                      _mm256_or_si256(locked, _mm256_or_si256(lea, mov)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
}

// Whole windows while the loads stay inside the block; returns where the
// scan stopped.
[[gnu::target("avx2")]] std::int32_t undoX86Avx2(std::uint8_t* out, std::int32_t i,
                                                 std::int32_t size, std::int32_t end,
                                                 X86State& state) {
  while (i + 34 <= size && i < end) {
    // Three overlapping loads per window keep the hardware prefetcher behind.
    __builtin_prefetch(out + i + 1024);
    const std::uint32_t starts = x86Starts32(out + i);
    i = starts == 0 ? i + 32 : undoX86Window(out, i, starts, 32, end, state);
  }
  return i;
}

std::int32_t undoX86Sse2(std::uint8_t* out, std::int32_t i, std::int32_t size, std::int32_t end,
                         X86State& state) {
  while (i + 18 <= size && i < end) {
    __builtin_prefetch(out + i + 1024);
    const std::uint32_t starts = x86Starts16(out + i);
    i = starts == 0 ? i + 16 : undoX86Window(out, i, starts, 16, end, state);
  }
  return i;
}

bool haveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}

// The road a test chose, when this machine has it.
LzmsX86Road chosenX86Road() noexcept {
  const auto road = static_cast<LzmsX86Road>(hookLzmsX86Road());
  return lzmsX86RoadAvailable(road) ? road : LzmsX86Road::Widest;
}
#endif

// Restores the absolute targets the encoder turned into relative ones.
void undoX86Translation(std::uint8_t* out, std::uint32_t size, std::int32_t* lastTarget) {
  if (size < X86MinSize)
    return;
  std::fill_n(lastTarget, 65536, -65536);
  X86State state{-1024, lastTarget};
  // Instructions may start up to size - 17; their operands end inside.
  const auto signedSize = static_cast<std::int32_t>(size);
  const std::int32_t end = signedSize - 16;
  std::int32_t i = 1;
#if defined(__SSE2__)
  const LzmsX86Road road = chosenX86Road();
  if (road == LzmsX86Road::Widest ? haveAvx2() : road == LzmsX86Road::Avx2)
    i = undoX86Avx2(out, i, signedSize, end, state);
  // The SSE2 scan also takes the AVX2 scan's tail.
  if (road != LzmsX86Road::Scalar)
    i = undoX86Sse2(out, i, signedSize, end, state);
#endif
  while (i < end)
    i = out[i] == 0xE9 ? i + 5 : undoX86At(out, i, state);
}

} // namespace

bool lzmsX86RoadAvailable(LzmsX86Road road) noexcept {
  switch (road) {
  case LzmsX86Road::Widest:
  case LzmsX86Road::Scalar:
    return true;
#if defined(__SSE2__)
  case LzmsX86Road::Sse2:
    return true;
  case LzmsX86Road::Avx2:
    return haveAvx2();
#endif
  default:
    return false;
  }
}

// ---------------------------------------------------------------------------
// Block decoding

struct LzmsDecoder {
  // The eight decision contexts' entries, in the order of decodeItems.
  std::array<Probability, 16 + 32 + 6 * 64> probabilities;
  AdaptiveCode<256, 10, 1024> literal;
  AdaptiveCode<NumOffsetSlots, 10, 1024> lzOffset;
  AdaptiveCode<NumLengthSlots, 9, 512> length;
  AdaptiveCode<NumOffsetSlots, 10, 1024> deltaOffset;
  AdaptiveCode<8, 7, 512> power;
  BuildScratch scratch;
  std::array<std::int32_t, 65536> lastTarget;
};

void LzmsDecoderDeleter::operator()(LzmsDecoder* decoder) const noexcept {
  delete decoder;
}

LzmsDecoderPtr makeLzmsDecoder() noexcept {
  return LzmsDecoderPtr(new (std::nothrow) LzmsDecoder);
}

namespace {

// A delta repeat pair: power in the top bits, raw offset below.
inline constexpr unsigned PowerShift = 32;

// Repeat queues without the pending entry: when the previous item was a
// match of the same kind, its value sits in front of the queue proper, so
// index k is one further back. The chosen entry moves to the front.
template <class T> T takeRepeat(std::array<T, 4>& queue, unsigned index) {
  const T value = queue[index];
  for (; index > 0; --index)
    queue[index] = queue[index - 1];
  queue[0] = value;
  return value;
}

template <class T> void pushRepeat(std::array<T, 4>& queue, T value) {
  queue[3] = queue[2];
  queue[2] = queue[1];
  queue[1] = queue[0];
  queue[0] = value;
}

template <unsigned Entries>
[[gnu::always_inline]] inline unsigned decodeRepeatIndex(RangeDecoder& rd,
                                                         DecisionContext<Entries>& first,
                                                         DecisionContext<Entries>& second) {
  if (!decodeBit(rd, first))
    return 0;
  return 1 + decodeBit(rd, second);
}

[[gnu::always_inline]] inline std::uint32_t decodeLength(BitReader& br, LzmsDecoder& d) {
  ensureBits(br, MaxFieldPair);
  const unsigned slot = decodeSymbol(br, d.length, d.scratch);
  return LengthSlots.base[slot] + readBits(br, LengthSlots.extraBits[slot]);
}

[[gnu::always_inline]] inline std::uint32_t
decodeOffset(BitReader& br, AdaptiveCode<NumOffsetSlots, 10, 1024>& code, BuildScratch& s) {
  ensureBits(br, MaxFieldPair);
  const unsigned slot = decodeSymbol(br, code, s);
  return OffsetSlots.base[slot] + readBits(br, OffsetSlots.extraBits[slot]);
}

// `out` is written byte by byte and would otherwise be assumed to alias the
// decoder's tables, forcing reloads after every byte.
bool decodeItems(LzmsDecoder& __restrict d, const std::uint8_t* in, std::size_t inSize,
                 std::uint8_t* __restrict out, std::uint32_t size) {
  const std::uint8_t* const inEnd = in + inSize;
  RangeDecoder rd{0xFFFFFFFFu, loadLe16(in) << 16 | loadLe16(in + 2), in + 4, inEnd};
  BitReader br{0, 0, inEnd, in};

  // Every entry starts as if it had seen 32 zeros, then 0101…01.
  d.probabilities.fill({0x55555555u, 48});
  Probability* entries = d.probabilities.data();
  DecisionContext<16> main{entries, 0};
  DecisionContext<32> match{entries + 16, 0};
  DecisionContext<64> lz{entries + 48, 0};
  DecisionContext<64> lzRepeat0{entries + 112, 0};
  DecisionContext<64> lzRepeat1{entries + 176, 0};
  DecisionContext<64> delta{entries + 240, 0};
  DecisionContext<64> deltaRepeat0{entries + 304, 0};
  DecisionContext<64> deltaRepeat1{entries + 368, 0};
  const unsigned offsetSymbols = offsetAlphabetSize(size);
  resetCode(d.literal, 256, d.scratch);
  resetCode(d.lzOffset, offsetSymbols, d.scratch);
  resetCode(d.length, NumLengthSlots, d.scratch);
  resetCode(d.deltaOffset, offsetSymbols, d.scratch);
  resetCode(d.power, 8, d.scratch);

  std::array<std::uint32_t, 4> lzQueue{1, 2, 3, 4};
  std::array<std::uint64_t, 4> deltaQueue{1, 2, 3, 4}; // power 0

  std::uint8_t* dst = out;
  std::uint8_t* const end = out + size;
  while (dst != end) {
    if (!decodeBit(rd, main)) {
      ensureBits(br, MaxCodewordLength);
      *dst++ = static_cast<std::uint8_t>(decodeSymbol(br, d.literal, d.scratch));
      continue;
    }

    // The last main and match bits tell what the previous item was; at the
    // block start both states are 0, as after a literal.
    const bool afterLz = (main.state & 2) != 0 && (match.state & 1) == 0;
    const bool afterDelta = (main.state & 2) != 0 && (match.state & 1) != 0;
    if (!decodeBit(rd, match)) {
      std::uint32_t offset;
      if (!decodeBit(rd, lz)) {
        if (offsetSymbols == 0)
          return false;
        offset = decodeOffset(br, d.lzOffset, d.scratch);
        pushRepeat(lzQueue, offset);
      } else {
        const unsigned index = decodeRepeatIndex(rd, lzRepeat0, lzRepeat1);
        offset = takeRepeat(lzQueue, index + afterLz);
      }
      const std::uint32_t length = decodeLength(br, d);
      if (offset > static_cast<std::size_t>(dst - out) ||
          length > static_cast<std::size_t>(end - dst))
        return false;
      dst = copyLzMatch(dst, offset, length, end);
      continue;
    }

    std::uint64_t pair;
    if (!decodeBit(rd, delta)) {
      if (offsetSymbols == 0)
        return false;
      ensureBits(br, MaxCodewordLength);
      const std::uint64_t power = decodeSymbol(br, d.power, d.scratch);
      pair = power << PowerShift | decodeOffset(br, d.deltaOffset, d.scratch);
      pushRepeat(deltaQueue, pair);
    } else {
      const unsigned index = decodeRepeatIndex(rd, deltaRepeat0, deltaRepeat1);
      pair = takeRepeat(deltaQueue, index + afterDelta);
    }
    const std::uint32_t length = decodeLength(br, d);
    const unsigned power = static_cast<unsigned>(pair >> PowerShift);
    const std::uint64_t span = std::uint64_t{1} << power;
    const std::uint64_t offset = (pair & 0xFFFFFFFFu) << power;
    if (offset + span > static_cast<std::size_t>(dst - out) ||
        length > static_cast<std::size_t>(end - dst))
      return false;
    dst = applyDeltaMatch(dst, static_cast<std::size_t>(offset), static_cast<std::size_t>(span),
                          length);
  }
  return true;
}

} // namespace

bool decodeLzmsBlock(LzmsDecoder& decoder, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out) noexcept {
  if (in.size() < 4 || in.size() % 2 != 0 || out.size() > LzmsMaxBlockSize)
    return false;
  const auto size = static_cast<std::uint32_t>(out.size());
  if (size == 0)
    return true;
  if (!decodeItems(decoder, in.data(), in.size(), out.data(), size))
    return false;
  undoX86Translation(out.data(), size, decoder.lastTarget.data());
  return true;
}

bool decompressLzmsBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  const LzmsDecoderPtr decoder = makeLzmsDecoder();
  return decoder && decodeLzmsBlock(*decoder, in, out);
}
