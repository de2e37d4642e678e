// parsePackage against many mutated containers: whatever it accepts must keep
// the promises the install relies on. Bounded by default; the environment can
// make it run for hours (see tests/fuzz/README.md).
#include "package/little_endian.h"
#include "package/lzms.h"
#include "package/package.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

namespace {

// A valid container and where its integer fields are.
struct Seed {
  Bytes container;
  std::vector<std::size_t> u32Fields; // count, name lengths
  std::vector<std::size_t> u64Fields; // data sizes
};

Seed seedOf(const std::vector<TestFile>& files) {
  Seed seed{makeContainer(files), {4}, {}};
  std::size_t pos = 8;
  for (const TestFile& file : files) {
    seed.u32Fields.push_back(pos);
    seed.u64Fields.push_back(pos + 4 + file.name.size());
    pos += 4 + file.name.size() + 8;
  }
  return seed;
}

std::vector<Seed> seeds() {
  std::vector<Seed> all = {
      seedOf({}),
      seedOf({{"a", bytesOf("x")}}),
      seedOf({{"KNolva.exe", bytesOf("exe")},
              {"dir/sub/file.bin", Bytes(300, 0xAB)},
              {"empty", {}},
              {"Папка/файл.txt", bytesOf("кириллица")},
              {"\\lead", bytesOf("l")},
              {"same", bytesOf("1")},
              {"same", bytesOf("2")}}),
  };
  // A package made by the real packer, decompressed.
  const Bytes payload = readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE"));
  LzmsBufferHeader header;
  if (readLzmsBufferHeader(payload, header)) {
    Bytes container(static_cast<std::size_t>(header.totalSize));
    if (decompressLzmsBuffer(payload, container)) {
      Seed built{container, {4}, {}};
      std::size_t pos = 8;
      for (std::uint32_t i = 0; i < readLe(container.data() + 4, 4); ++i) {
        const std::size_t length = static_cast<std::size_t>(readLe(container.data() + pos, 4));
        built.u32Fields.push_back(pos);
        built.u64Fields.push_back(pos + 4 + length);
        pos += 4 + length + 8;
      }
      all.push_back(built);
    }
  }
  return all;
}

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// One random change: the kinds of damage that move the parser's arithmetic.
void mutate(Bytes& c, const Seed& seed, std::mt19937_64& random) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::uint64_t length = c.size();
  switch (pick(9)) {
  case 0: // a bit
    if (!c.empty())
      c[pick(c.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
    break;
  case 1: { // a byte that names or lengths care about
    static const std::uint8_t values[] = {0, 1, 0x7F, 0x80, 0xFF, '.', '/', '\\', ':', ' '};
    if (!c.empty())
      c[pick(c.size())] = values[pick(std::size(values))];
    break;
  }
  case 2: { // a count or name length
    const std::size_t at = seed.u32Fields[pick(seed.u32Fields.size())];
    const std::uint64_t values[] = {0,          1,          length,     length - 8,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, random() & 0xFFFFFFFF};
    if (at + 4 <= c.size())
      writeLe(c.data() + at, values[pick(std::size(values))] + pick(3) - 1, 4);
    break;
  }
  case 3: { // a data size, including the ones that wrap the total
    if (seed.u64Fields.empty())
      break;
    const std::size_t at = seed.u64Fields[pick(seed.u64Fields.size())];
    const std::uint64_t values[] = {0, length, 1ull << 63, ~0ull, ~0ull - length, random()};
    if (at + 8 <= c.size())
      writeLe(c.data() + at, values[pick(std::size(values))] + pick(3) - 1, 8);
    break;
  }
  case 8: { // two sizes whose sum wraps to the same total: the container still closes
    if (seed.u64Fields.size() < 2)
      break;
    const std::size_t a = seed.u64Fields[pick(seed.u64Fields.size())];
    const std::size_t b = seed.u64Fields[pick(seed.u64Fields.size())];
    if (a == b || a + 8 > c.size() || b + 8 > c.size())
      break;
    const std::uint64_t sum = readLe(c.data() + a, 8) + readLe(c.data() + b, 8);
    const std::uint64_t large = ~0ull - pick(1u << 16);
    writeLe(c.data() + a, large, 8);
    writeLe(c.data() + b, sum - large, 8);
    break;
  }
  case 4: // cut short
    c.resize(pick(c.size() + 1));
    break;
  case 5: // bytes added at the end
    for (std::size_t n = 1 + pick(16); n > 0; --n)
      c.push_back(static_cast<std::uint8_t>(random()));
    break;
  case 6: { // a range removed
    if (c.empty())
      break;
    const std::size_t at = pick(c.size());
    c.erase(c.begin() + at, c.begin() + at + pick(std::min<std::size_t>(c.size() - at, 16) + 1));
    break;
  }
  default: { // a range inserted
    const std::size_t at = pick(c.size() + 1);
    c.insert(c.begin() + at, 1 + pick(16), static_cast<std::uint8_t>(random()));
    break;
  }
  }
}

// The promises an accepted container keeps; empty when all hold.
std::string brokenPromise(const Bytes& c, const std::vector<PackageEntry>& entries,
                          std::uint64_t dataOffset, std::uint64_t total) {
  if (c.size() < 8 || std::string_view(reinterpret_cast<const char*>(c.data()), 4) != "KNPK")
    return "accepted without the magic";
  if (entries.size() != readLe(c.data() + 4, 4))
    return "entry count differs from the header";
  if (dataOffset < 8 + 12 * entries.size() || dataOffset > c.size() ||
      total != c.size() - dataOffset)
    return "data offset and total do not close the container";
  std::uint64_t end = dataOffset;
  for (const PackageEntry& entry : entries) {
    if (entry.size > c.size() - end)
      return "an entry's data run past the container";
    end += entry.size;
    const std::wstring& name = entry.path;
    if (name.empty() || name.find(L"..") != std::wstring::npos ||
        name.find(L':') != std::wstring::npos || name.find(L'/') != std::wstring::npos ||
        std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x20; }))
      return "a name that fails the name rules";
  }
  // No name is a later name's plus ".new" (the writer's temporary sibling,
  // which would truncate it).
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t j = i + 1; j < entries.size(); ++j)
      if (entries[i].path.size() == entries[j].path.size() + 4 &&
          CompareStringOrdinal(entries[i].path.c_str(), -1, (entries[j].path + L".new").c_str(), -1,
                               TRUE) == CSTR_EQUAL)
        return "a name that is a later name's temporary sibling";
  if (end != c.size())
    return "the entries' data do not end at the container's end";
  return {};
}

TEST(ParsePackageMutation, AcceptedContainersKeepTheirPromises) {
  const std::vector<Seed> all = seeds();
  ASSERT_EQ(all.size(), 4u);
  const std::uint64_t seedValue = environmentNumber("KNOLVA_MUTATION_SEED", 20261213);
  const std::uint64_t limit = environmentNumber("KNOLVA_MUTATION_CASES", 20000);
  const auto stopAt = std::chrono::steady_clock::now() +
                      std::chrono::seconds(environmentNumber("KNOLVA_MUTATION_SECONDS", 0));
  const bool timed = environmentNumber("KNOLVA_MUTATION_SECONDS", 0) > 0;
  std::mt19937_64 random(seedValue);

  std::uint64_t tried = 0, accepted = 0, held = 0;
  for (; timed ? std::chrono::steady_clock::now() < stopAt : tried < limit; ++tried) {
    const Seed& seed = all[random() % all.size()];
    Bytes c = seed.container;
    for (std::size_t n = 1 + random() % 3; n > 0; --n)
      mutate(c, seed, random);
    std::vector<PackageEntry> entries;
    std::uint64_t dataOffset = 0, total = 0;
    if (!parsePackage(c, entries, dataOffset, total)) {
      ++held;
      continue;
    }
    ++accepted;
    const std::string broken = brokenPromise(c, entries, dataOffset, total);
    if (broken.empty())
      ++held;
    else
      ADD_FAILURE() << "case " << tried << " (seed " << seedValue << "): " << broken;
  }
  std::printf("mutated containers: %llu tried, %llu accepted, %llu held (seed %llu)\n",
              static_cast<unsigned long long>(tried), static_cast<unsigned long long>(accepted),
              static_cast<unsigned long long>(held), static_cast<unsigned long long>(seedValue));
  EXPECT_EQ(held, tried);
}

} // namespace
