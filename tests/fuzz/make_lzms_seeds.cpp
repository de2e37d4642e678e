// Writes the fuzzer's starting inputs, in its input format (see
// lzms_fuzz.cpp): the genuine Windows buffers, and buffers and blocks that
// wimlib makes from small data of several kinds.
// Usage: make_lzms_seeds FIXTURE_DIR OUTPUT_DIR
#include "package/lzms.h"

#include <wimlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void writeSeed(const fs::path& dir, const std::string& name, std::uint8_t mode, const Bytes& body) {
  std::ofstream file(dir / name, std::ios::binary);
  file.put(static_cast<char>(mode));
  file.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

void writeBlockSeed(const fs::path& dir, const std::string& name, std::size_t outSize,
                    const Bytes& block) {
  Bytes body = {static_cast<std::uint8_t>(outSize), static_cast<std::uint8_t>(outSize >> 8),
                static_cast<std::uint8_t>(outSize >> 16)};
  body.insert(body.end(), block.begin(), block.end());
  writeSeed(dir, name, 1, body);
}

Bytes compress(const Bytes& data, unsigned level) {
  wimlib_compressor* compressor = nullptr;
  if (data.size() < 4 ||
      wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, data.size(), level, &compressor) != 0)
    return {};
  Bytes out(data.size());
  out.resize(wimlib_compress(data.data(), data.size(), out.data(), out.size() - 1, compressor));
  wimlib_free_compressor(compressor);
  return out;
}

Bytes wrap(const Bytes& data, const Bytes& block) {
  const auto header = makeLzmsBufferHeader(data.size(), static_cast<std::uint32_t>(data.size()));
  Bytes out(header.begin(), header.end());
  const Bytes& chunk = block.empty() ? data : block;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(chunk.size() >> (8 * i)));
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// Text for literals and LZ matches, a 16-bit ramp for delta matches, calls
// to a few targets for the x86 filter, and a tiny input that is stored.
std::vector<std::pair<std::string, Bytes>> samples() {
  std::mt19937 rng(5);
  Bytes text;
  const char* words[] = {"setup ", "install ", "the ", "folder ", "package ", "shortcut\n"};
  while (text.size() < 3000)
    for (const char* c = words[rng() % 6]; *c != 0; ++c)
      text.push_back(static_cast<std::uint8_t>(*c));
  Bytes ramp;
  for (unsigned v = 0; ramp.size() < 4000; v += 3) {
    ramp.push_back(static_cast<std::uint8_t>(v));
    ramp.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  Bytes calls;
  while (calls.size() < 5000) {
    const std::uint32_t target =
        0x1000 * (1 + rng() % 4) - static_cast<std::uint32_t>(calls.size());
    calls.insert(calls.end(), {0x48, 0x89, 0xC1, 0xE8});
    for (int i = 0; i < 4; ++i)
      calls.push_back(static_cast<std::uint8_t>(target >> (8 * i)));
  }
  return {{"text", text}, {"ramp", ramp}, {"calls", calls}, {"tiny", {1, 2, 3}}};
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_lzms_seeds FIXTURE_DIR OUTPUT_DIR\n");
    return 2;
  }
  const fs::path fixtures = argv[1];
  const fs::path out = argv[2];
  fs::create_directories(out);
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".lzms")
      continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const Bytes buffer{std::istreambuf_iterator<char>(file), {}};
    writeSeed(out, "windows-" + entry.path().stem().string(), 0, buffer);
  }
  for (const auto& [name, data] : samples())
    for (unsigned level : {50u, 100u}) {
      const Bytes block = compress(data, level);
      const std::string stem = name + "-level" + std::to_string(level);
      writeSeed(out, "buffer-" + stem, 0, wrap(data, block));
      if (!block.empty())
        writeBlockSeed(out, "block-" + stem, data.size(), block);
    }
  return 0;
}
