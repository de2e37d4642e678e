// Windows' own LZMS coder (cabinet.dll's Compression API) against ours: it
// must read every kind of buffer our packer writes, ours must read what it
// writes, and both must refuse the same damage. Where the system has no such
// coder (Wine) every test says so and is skipped.
#include "common/system_library.h"
#include "package/lzms.h"
#include "package/package.h"
#include "test_support.h"

#include <compressapi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

// The size make_large_input.py was given (tests/fixtures/CMakeLists.txt).
constexpr std::size_t LargeInputSize = 70267705;

// The same bytes as tests/fixtures/large_input/make_large_input.py.
Bytes largeInput(std::size_t size) {
  static const char* const words[] = {"alpha", "bravo",    "charlie", "delta",   "echo", "foxtrot",
                                      "golf",  "hotel",    "india",   "juliett", "kilo", "lima",
                                      "mike",  "november", "oscar",   "papa"};
  Bytes out;
  out.reserve(size + 64);
  char line[64];
  for (std::uint64_t i = 0; out.size() < size; ++i) {
    const int length =
        std::snprintf(line, sizeof line, "%08llu %s %s %s\n", static_cast<unsigned long long>(i),
                      words[i % 16], words[(i / 16) % 16], words[(i * i) % 17 % 16]);
    out.insert(out.end(), line, line + length);
  }
  out.resize(size);
  return out;
}

// The Compression API as cabinet.dll in the system folder serves it.
struct SystemLzms {
  UniqueModule cabinet = loadSystemLibrary(L"cabinet.dll");
  decltype(&::CreateDecompressor) createDecompressor =
      exportedFunction<decltype(&::CreateDecompressor)>(cabinet, "CreateDecompressor");
  decltype(&::Decompress) decompress =
      exportedFunction<decltype(&::Decompress)>(cabinet, "Decompress");
  decltype(&::CloseDecompressor) closeDecompressor =
      exportedFunction<decltype(&::CloseDecompressor)>(cabinet, "CloseDecompressor");
  decltype(&::CreateCompressor) createCompressor =
      exportedFunction<decltype(&::CreateCompressor)>(cabinet, "CreateCompressor");
  decltype(&::Compress) compress = exportedFunction<decltype(&::Compress)>(cabinet, "Compress");
  decltype(&::CloseCompressor) closeCompressor =
      exportedFunction<decltype(&::CloseCompressor)>(cabinet, "CloseCompressor");

  // What the system decodes `in` to, as the setup asks it: the size the
  // header declares, then the whole buffer at once. Nothing when it refuses.
  std::optional<Bytes> decode(const Bytes& in) const {
    DECOMPRESSOR_HANDLE handle = nullptr;
    if (!createDecompressor(COMPRESS_ALGORITHM_LZMS, nullptr, &handle))
      return std::nullopt;
    auto* data = const_cast<std::uint8_t*>(in.data());
    SIZE_T size = 0;
    (void)decompress(handle, data, in.size(), nullptr, 0, &size);
    std::optional<Bytes> out;
    if (size != 0) {
      out.emplace(size);
      SIZE_T produced = 0;
      if (!decompress(handle, data, in.size(), out->data(), out->size(), &produced) ||
          produced != size)
        out.reset();
    }
    (void)closeDecompressor(handle);
    return out;
  }

  // `raw` compressed by the system; nothing when it refuses.
  std::optional<Bytes> encode(const Bytes& raw) const {
    COMPRESSOR_HANDLE handle = nullptr;
    if (!createCompressor(COMPRESS_ALGORITHM_LZMS, nullptr, &handle))
      return std::nullopt;
    auto* data = const_cast<std::uint8_t*>(raw.data());
    SIZE_T size = 0;
    (void)compress(handle, data, raw.size(), nullptr, 0, &size);
    std::optional<Bytes> out;
    if (size != 0) {
      out.emplace(size);
      if (compress(handle, data, raw.size(), out->data(), out->size(), &size))
        out->resize(size);
      else
        out.reset();
    }
    (void)closeCompressor(handle);
    return out;
  }

  // Empty when the coder works: it decodes a buffer Windows made to its
  // known bytes. Otherwise why not.
  std::string whyNot() const {
    if (!cabinet.valid())
      return "cabinet.dll does not load from the system folder";
    if (!createDecompressor || !decompress || !closeDecompressor || !createCompressor ||
        !compress || !closeCompressor)
      return "cabinet.dll does not export the Compression API";
    DECOMPRESSOR_HANDLE handle = nullptr;
    if (!createDecompressor(COMPRESS_ALGORITHM_LZMS, nullptr, &handle))
      return "the Compression API has no LZMS decompressor here (CreateDecompressor failed with "
             "error " +
             std::to_string(GetLastError()) + ")";
    (void)closeDecompressor(handle);
    const std::wstring fixtures = harnessPath("KNOLVA_LZMS_FIXTURES");
    if (decode(readFileBytes(fixtures + L"\\english.lzms")) !=
        readFileBytes(fixtures + L"\\english.raw"))
      return "the Compression API's LZMS decompressor here does not decode a buffer Windows made";
    return {};
  }
};

const SystemLzms& systemLzms() {
  static const SystemLzms api;
  return api;
}

#define REQUIRE_SYSTEM_LZMS()                                                                      \
  do {                                                                                             \
    const std::string why = systemLzms().whyNot();                                                 \
    if (!why.empty())                                                                              \
      GTEST_SKIP() << "Windows only: " << why;                                                     \
  } while (false)

// What our decoder makes of `in`; nothing when it refuses.
std::optional<Bytes> builtinDecode(const Bytes& in) {
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(in, header) || !lzmsBufferHasRoomForChunks(in, header))
    return std::nullopt;
  Bytes out(static_cast<std::size_t>(header.totalSize));
  if (!decompressLzmsBuffer(in, out))
    return std::nullopt;
  return out;
}

// The one file of a decoded package of one file.
Bytes onlyFile(const Bytes& container) {
  std::vector<PackageEntry> entries;
  std::uint64_t offset = 0, total = 0;
  if (!parsePackage(container, entries, offset, total) || entries.size() != 1)
    return {};
  return Bytes(container.begin() + static_cast<std::ptrdiff_t>(offset), container.end());
}

struct Buffer {
  std::string what;
  Bytes in;
  std::optional<Bytes> expected; // what it decodes to, when known apart from our decoder
};

std::vector<Buffer> packerBuffers() {
  const std::wstring vectors = harnessPath("KNOLVA_LZMS_FIXTURES");
  const std::wstring made = harnessPath("KNOLVA_PACKER_BUFFERS");
  std::vector<Buffer> buffers = {
      {"the stand-in's package", readFileBytes(harnessPath("KNOLVA_STANDIN_PACKAGE")), {}},
      {"the smallest package", readFileBytes(harnessPath("KNOLVA_MINIMAL_PACKAGE")), {}},
      {"a package of one empty file", readFileBytes(made + L"\\empty-file.lzms"),
       makeContainer({{"empty.txt", {}}})},
      {"a package of one file over 64 MiB", readFileBytes(made + L"\\large.lzms"), {}},
  };
  for (const wchar_t* name : {L"small", L"english", L"zeros", L"random"})
    buffers.push_back({"test vector " + utf8(name),
                       readFileBytes(vectors + L"\\" + name + L".lzms"),
                       readFileBytes(vectors + L"\\" + name + L".raw")});
  return buffers;
}

TEST(CompressionApi, WindowsDecodesEveryKindOfBufferOurPackerMakes) {
  REQUIRE_SYSTEM_LZMS();
  for (const Buffer& buffer : packerBuffers()) {
    SCOPED_TRACE(buffer.what);
    const std::optional<Bytes> windows = systemLzms().decode(buffer.in);
    ASSERT_TRUE(windows.has_value()) << "Windows refuses it";
    const std::optional<Bytes> ours = builtinDecode(buffer.in);
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(*windows == *ours) << "Windows decodes it to other bytes than ours";
    if (buffer.expected) {
      EXPECT_TRUE(*windows == *buffer.expected);
    }
  }
  // The large file, byte for byte as it was packed, in two chunks.
  const Bytes large = readFileBytes(harnessPath("KNOLVA_PACKER_BUFFERS") + L"\\large.lzms");
  LzmsBufferHeader header;
  ASSERT_TRUE(readLzmsBufferHeader(large, header));
  EXPECT_EQ(lzmsChunkCount(header), 2u);
  EXPECT_TRUE(onlyFile(*systemLzms().decode(large)) == largeInput(LargeInputSize));
}

// Shapes Windows' compressor meets in a package: text, incompressible and
// constant data, an executable (its x86 filter), a buffer of exactly one
// chunk, one a byte over, and several chunks.
std::vector<std::pair<std::string, Bytes>> shapes() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  Bytes random(1 << 20);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : random) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  Bytes oneChunkPlusOne = largeInput(LzmsMaxChunkSize + 1);
  return {
      {"one byte", bytesOf("k")},
      {"a line of text", bytesOf("k-nolva installs and removes itself for the current user.\n")},
      {"100 KiB of text", largeInput(100 << 10)},
      {"1 MiB of noise", random},
      {"1 MiB of zeros", Bytes(1 << 20)},
      {"this executable", readFileBytes(std::wstring(self, length))},
      {"exactly one chunk", Bytes(oneChunkPlusOne.begin(), oneChunkPlusOne.end() - 1)},
      {"one chunk and a byte", oneChunkPlusOne},
      {"three chunks", largeInput(2 * LzmsMaxChunkSize + 4321)},
  };
}

TEST(CompressionApi, OurDecoderReadsWhatWindowsCompresses) {
  REQUIRE_SYSTEM_LZMS();
  for (const auto& [what, raw] : shapes()) {
    SCOPED_TRACE(what);
    const std::optional<Bytes> packed = systemLzms().encode(raw);
    ASSERT_TRUE(packed.has_value()) << "Windows does not compress it";
    const std::optional<Bytes> ours = builtinDecode(*packed);
    ASSERT_TRUE(ours.has_value()) << "our decoder refuses Windows' buffer";
    EXPECT_TRUE(*ours == raw) << "our decoder makes other bytes of Windows' buffer";
  }
}

Bytes changed(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes cut(const Bytes& bytes, std::size_t drop) {
  return Bytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(drop));
}

TEST(CompressionApi, BothRefuseTheSameDamagedBuffers) {
  REQUIRE_SYSTEM_LZMS();
  const Bytes good = readFileBytes(harnessPath("KNOLVA_STANDIN_PACKAGE"));
  ASSERT_GT(good.size(), 64u);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"the header alone", Bytes(good.begin(), good.begin() + LzmsBufferHeaderSize)},
      {"one byte short", cut(good, 1)},
      {"half of it", cut(good, good.size() / 2)},
      {"another magic", changed(good, 0, good[0] ^ 0x01)},
      {"another header size", changed(good, 4, 0x20)},
      {"another check byte", changed(good, 6, good[6] ^ 0x80)},
      {"another algorithm", changed(good, 7, 4)},
      {"a first chunk longer than the buffer", changed(good, 27, 0x7F)},
  };
  for (const auto& [what, damaged] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(builtinDecode(damaged).has_value()) << "our decoder accepts it";
    EXPECT_FALSE(systemLzms().decode(damaged).has_value()) << "Windows accepts it";
  }
}

} // namespace
