// The package resource: loading (through a copy of the real setup with the
// resource replaced) and the container's validation.
#include "package/lzms.h"
#include "package/package.h"
#include "package_from_setup.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
  const char* what;
  Bytes container;
  bool valid;
};

Bytes withCount(Bytes container, std::uint32_t count) {
  for (int i = 0; i < 4; ++i)
    container[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  return container;
}

Bytes oneEntry(std::string name, std::string data = "x") {
  return makeContainer({{std::move(name), bytesOf(data)}});
}

// A container whose entries hold one byte each.
Bytes names(std::initializer_list<const char*> list) {
  std::vector<TestFile> files;
  for (const char* name : list)
    files.push_back({name, bytesOf("x")});
  return makeContainer(files);
}

Bytes plus(Bytes bytes, std::initializer_list<std::uint8_t> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}

TEST(ParsePackage, AcceptsAndRejectsContainers) {
  const Bytes two = makeContainer({{"a.txt", bytesOf("hello")}, {"b/c.txt", bytesOf("!")}});
  Bytes nameTooLong = oneEntry("a");
  nameTooLong[8 + 3] = 0x80; // name length 2^31: damage, not a huge read
  Bytes hugeSize = makeContainer({{"a", bytesOf("x")}, {"b", bytesOf("y")}});
  for (int i = 0; i < 8; ++i) // first size = 2^64 - 1: the running total must not wrap
    hugeSize[8 + 4 + 1 + i] = 0xFF;
  Bytes wrapsOntoTheLength = hugeSize;
  wrapsOntoTheLength[8 + 13 + 4 + 1] = 3; // 2^64 - 1 + 3 wraps to the 2 data bytes present
  const ParseCase cases[] = {
      {"empty package, exactly 8 bytes", makeContainer({}), true},
      {"empty package with a trailing byte", plus(makeContainer({}), {0}), false},
      {"7 bytes", Bytes{'K', 'N', 'P', 'K', 0, 0, 0}, false},
      {"nothing at all", Bytes{}, false},
      {"other magic", withCount(bytesOf("KNPX\0\0\0\0"), 0), false},
      {"two entries", two, true},
      {"one byte more than the data", plus(two, {0}), false},
      {"one byte less than the data", Bytes(two.begin(), two.end() - 1), false},
      {"count larger than the headers present", withCount(two, 3), false},
      {"count far larger than the container", withCount(two, 0xFFFFFFFF), false},
      {"name length 2^31", nameTooLong, false},
      {"sizes that would wrap the total", hugeSize, false},
      {"sizes whose total wraps onto the data length", wrapsOntoTheLength, false},
      {"size-0 entry", makeContainer({{"empty", {}}}), true},
      {"empty name", oneEntry(""), false},
      {"'..' as a component", oneEntry("a/../b"), false},
      {"'..' inside a name", oneEntry("a..b"), false},
      {"three full stops", oneEntry("..."), false},
      {"leading slash", oneEntry("/a"), false},
      {"drive prefix", oneEntry("C:a"), false},
      {"colon anywhere", oneEntry("a/b:c"), false},
      {"single full stop", oneEntry("."), true},
      {"leading backslash", oneEntry("\\a"), true},
      {"invalid UTF-8 becomes replacement characters", oneEntry("\xFF\xFE"), true},
      // A NUL would end both the path and its ".new" sibling early.
      {"embedded NUL", oneEntry(std::string("a\0b", 3)), false},
      {"NUL alone", oneEntry(std::string(1, '\0')), false},
      {"tab", oneEntry("a\tb"), false},
      {"U+001F", oneEntry("a\x1F"), false},
      {"DEL is no control character here", oneEntry("a\x7F"), true},
      // A file written through its temporary sibling truncates the sibling
      // written before it.
      {"a sibling and its file in another case", names({"B.new", "b"}), false},
      {"the sibling first", names({"b.NEW", "b"}), false},
      {"sibling with the other separator", names({"DIR\\A.nEw", "dir/a"}), false},
      {"Cyrillic sibling", names({"пАПКА/фАЙЛ.NEW", "Папка/Файл"}), false},
      {"a file before and after its sibling", names({"b", "b.new", "B"}), false},
      // The other order is harmless: the file is in place before its
      // sibling's name is written through a sibling of its own.
      {"a file and then its sibling in another case", names({"b", "B.new"}), true},
      {"a file and then its sibling with the other separator", names({"dir/a", "DIR\\A.nEw"}),
       true},
      {"sibling of a sibling only", names({"b", "b.new.new"}), true},
      {"a name ending in .new alone", names({"b.new", "c"}), true},
      {"almost a sibling", names({"b", "b.ne", "bnew", "b.new/x"}), true},
  };
  for (const ParseCase& c : cases) {
    std::vector<PackageEntry> entries;
    std::uint64_t dataOffset = 0, total = 0;
    EXPECT_EQ(parsePackage(c.container, entries, dataOffset, total), c.valid) << c.what;
  }
}

TEST(ParsePackage, ListsEntriesWithBackslashesAndWideNames) {
  const Bytes container = makeContainer({{"dir/sub/file.bin", bytesOf("abc")},
                                         {"\\lead", {}},
                                         {"Папка/файл.txt", bytesOf("12345")},
                                         {"dir/sub/file.bin", bytesOf("z")}});
  std::vector<PackageEntry> entries;
  std::uint64_t dataOffset = 0, total = 0;
  ASSERT_TRUE(parsePackage(container, entries, dataOffset, total));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, L"dir\\sub\\file.bin");
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_EQ(entries[1].path, L"\\lead");
  EXPECT_EQ(entries[2].path, L"Папка\\файл.txt");
  EXPECT_EQ(entries[3].path, L"dir\\sub\\file.bin"); // duplicates are both listed
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(dataOffset, container.size() - 9);

  ASSERT_TRUE(parsePackage(makeContainer({}), entries, dataOffset, total));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(dataOffset, 8u);
  EXPECT_EQ(total, 0u);
}

// loadPackage reading the resource of a setup copy whose PAYLOAD is `payload`.
bool loadFrom(const Bytes& payload, Bytes& package) {
  const std::wstring setup = setupWithPayload(payload);
  const PackageFromSetup from(setup);
  if (!from.loaded())
    throw std::runtime_error("cannot load the setup copy");
  PackageBytes loaded;
  const bool ok = loadPackage(loaded);
  package.assign(loaded.begin(), loaded.end());
  return ok;
}

TEST(LoadPackage, DecompressesTheBuiltPackage) {
  // A package made by the packer: real LZMS chunks.
  const Bytes payload = readFileBytes(harnessPath("KNOLVA_STANDIN_PACKAGE"));
  Bytes package;
  ASSERT_TRUE(loadFrom(payload, package));
  std::vector<PackageEntry> entries;
  std::uint64_t dataOffset = 0, total = 0;
  ASSERT_TRUE(parsePackage(package, entries, dataOffset, total));
  EXPECT_GE(entries.size(), 2u);
}

TEST(LoadPackage, StoredChunksAndGenuineWindowsBuffers) {
  const Bytes container = makeContainer({{"a", bytesOf("stored")}});
  Bytes package;
  ASSERT_TRUE(loadFrom(storedLzmsBuffer(container), package));
  EXPECT_EQ(package, container);

  const std::wstring fixtures = harnessPath("KNOLVA_LZMS_FIXTURES");
  for (const wchar_t* name : {L"english", L"zeros", L"small", L"random"}) {
    Bytes out;
    ASSERT_TRUE(loadFrom(readFileBytes(fixtures + L"\\" + name + L".lzms"), out)) << utf8(name);
    EXPECT_EQ(out, readFileBytes(fixtures + L"\\" + name + L".raw")) << utf8(name);
  }

  // The same LZMS data without the buffer header: raw mode is not a package.
  const Bytes english = readFileBytes(fixtures + L"\\english.lzms");
  Bytes out;
  EXPECT_FALSE(loadFrom(Bytes(english.begin() + 28, english.end()), out));
}

TEST(LoadPackage, RejectsDamagedResources) {
  const Bytes good = storedLzmsBuffer(makeContainer({{"a", bytesOf("data")}}));
  Bytes badCheck = good;
  badCheck[6] ^= 0xFF;
  Bytes badAlgorithm = good;
  badAlgorithm[7] = 4;
  Bytes absurdTotal = good; // 2^62 bytes declared: no buffer, and no crash
  absurdTotal[8 + 7] = 0x40;
  const std::pair<const char*, Bytes> cases[] = {
      {"not compressed at all", makeContainer({{"a", bytesOf("data")}})},
      {"one byte", Bytes{0x0A}},
      {"bad check byte", badCheck},
      {"other algorithm", badAlgorithm},
      {"truncated", Bytes(good.begin(), good.end() - 2)},
      {"absurd declared size", absurdTotal},
      {"header only, nothing to decompress", Bytes(good.begin(), good.begin() + 24)},
  };
  for (const auto& [what, payload] : cases) {
    Bytes package;
    EXPECT_FALSE(loadFrom(payload, package)) << what;
  }
}

} // namespace
