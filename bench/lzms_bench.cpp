// Decoding speed of our LZMS buffer decoder against wimlib's, on the kind of
// data the setup carries: x86-64 PE files, here Wine's, cut into 64 MiB
// chunks like Windows does. Prints both medians and the ratio ours/wimlib.
//
// Compressing takes a minute, so the compressed buffer is cached next to
// the executable (and checked against the corpus on every run, so a stale
// cache is remade). With --buffer FILE it times an existing buffer instead
// (a setup's package): ours on every core, ours on one thread and wimlib,
// with wimlib's output as the truth.
#include "package/lzms.h"

#include <wimlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::string dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  std::string cache;            // default: beside the executable
  std::size_t size = 80u << 20; // a full chunk and a short one
  int rounds = 7;
  int level = 50;
  std::string buffer; // time this buffer instead of a corpus
};

struct Chunk {
  std::span<const std::uint8_t> in;
  std::size_t outOffset;
  std::size_t outSize;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "lzms_bench: %s\n", message.c_str());
  std::exit(1);
}

Bytes readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The PE files of `dir` in name order, concatenated and cut to `size`.
Bytes buildCorpus(const Options& options) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(options.dir, error)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".dll" || ext == ".exe"))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  Bytes corpus;
  for (const auto& file : files) {
    if (corpus.size() >= options.size)
      break;
    const Bytes data = readFile(file);
    corpus.insert(corpus.end(), data.begin(), data.end());
  }
  if (corpus.size() < options.size)
    fail("not enough PE data in " + options.dir + " (is libwine installed?)");
  corpus.resize(options.size);
  return corpus;
}

std::vector<Chunk> splitChunks(const Bytes& buffer) {
  LzmsBufferHeader header;
  std::vector<Chunk> chunks;
  if (!readLzmsBufferHeader(buffer, header))
    return chunks;
  std::size_t pos = LzmsBufferHeaderSize;
  for (std::uint64_t done = 0; done < header.totalSize;) {
    std::uint32_t size = 0;
    if (buffer.size() - pos < 4)
      return {};
    std::memcpy(&size, buffer.data() + pos, 4);
    pos += 4;
    if (buffer.size() - pos < size)
      return {};
    const auto outSize = std::min<std::uint64_t>(header.chunkSize, header.totalSize - done);
    chunks.push_back({std::span(buffer).subspan(pos, size), done, outSize});
    pos += size;
    done += outSize;
  }
  return chunks;
}

bool decodeWithWimlib(const std::vector<Chunk>& chunks, wimlib_decompressor* decompressor,
                      Bytes& out) {
  for (const auto& chunk : chunks) {
    if (chunk.in.size() == chunk.outSize)
      std::memcpy(out.data() + chunk.outOffset, chunk.in.data(), chunk.outSize);
    else if (wimlib_decompress(chunk.in.data(), chunk.in.size(), out.data() + chunk.outOffset,
                               chunk.outSize, decompressor) != 0)
      return false;
  }
  return true;
}

Bytes compress(const Bytes& corpus, int level) {
  wimlib_compressor* compressor = nullptr;
  if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, LzmsMaxChunkSize, level,
                               &compressor) != 0)
    fail("cannot create wimlib's compressor");
  const auto chunkSize =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(corpus.size(), LzmsMaxChunkSize));
  const auto header = makeLzmsBufferHeader(corpus.size(), chunkSize);
  Bytes out(header.begin(), header.end());
  Bytes packed(chunkSize);
  for (std::size_t done = 0; done < corpus.size(); done += chunkSize) {
    const std::size_t size = std::min<std::size_t>(chunkSize, corpus.size() - done);
    std::size_t packedSize =
        wimlib_compress(corpus.data() + done, size, packed.data(), size - 1, compressor);
    const std::uint8_t* data = packed.data();
    if (packedSize == 0) {
      data = corpus.data() + done;
      packedSize = size;
    }
    const auto field = static_cast<std::uint32_t>(packedSize);
    const auto* fieldBytes = reinterpret_cast<const std::uint8_t*>(&field);
    out.insert(out.end(), fieldBytes, fieldBytes + 4);
    out.insert(out.end(), data, data + packedSize);
  }
  wimlib_free_compressor(compressor);
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <class F> double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Options parseOptions(int argc, char** argv) {
  Options options;
  options.cache = (fs::path(argv[0]).parent_path() / "lzms_bench_corpus.lzms").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      fail("usage: lzms_bench [--dir DIR] [--cache FILE] [--mib N] [--rounds N] [--level N] "
           "[--buffer FILE]");
    const std::string value = argv[++i];
    if (arg == "--dir")
      options.dir = value;
    else if (arg == "--cache")
      options.cache = value;
    else if (arg == "--mib")
      options.size = std::stoull(value) << 20;
    else if (arg == "--rounds")
      options.rounds = std::max(1, std::stoi(value));
    else if (arg == "--level")
      options.level = std::stoi(value);
    else if (arg == "--buffer")
      options.buffer = value;
    else
      fail("unknown option " + arg);
  }
  return options;
}

// Times the decoders on an existing buffer, rounds alternating, and prints
// one "name: seconds" line per median for scripts to read.
int timeBuffer(const Options& options, wimlib_decompressor* decompressor) {
  const Bytes buffer = readFile(options.buffer);
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(buffer, header))
    fail(options.buffer + " is no LZMS buffer");
  const std::vector<Chunk> chunks = splitChunks(buffer);
  Bytes truth(header.totalSize);
  Bytes out(header.totalSize);
  if (!decodeWithWimlib(chunks, decompressor, truth))
    fail("wimlib cannot decode " + options.buffer);
  std::vector<LzmsChunk> ourChunks;
  for (const Chunk& chunk : chunks)
    ourChunks.push_back({chunk.in, std::span(out).subspan(chunk.outOffset, chunk.outSize)});
  if (!decodeLzmsChunks(ourChunks, 1) || out != truth || !decompressLzmsBuffer(buffer, out) ||
      out != truth)
    fail("our decoder got " + options.buffer + " wrong");

  std::vector<double> ours, oursOneThread, theirs;
  bool ok = true;
  for (int round = 0; round < options.rounds; ++round) {
    ours.push_back(seconds([&] { ok &= decompressLzmsBuffer(buffer, out); }));
    oursOneThread.push_back(seconds([&] { ok &= decodeLzmsChunks(ourChunks, 1); }));
    theirs.push_back(seconds([&] { ok &= decodeWithWimlib(chunks, decompressor, truth); }));
  }
  if (!ok)
    fail("a timed decode failed");
  std::printf("bytes: %llu\nchunks: %zu\nours: %.4f\nours_one_thread: %.4f\nwimlib: %.4f\n",
              static_cast<unsigned long long>(header.totalSize), chunks.size(), median(ours),
              median(oursOneThread), median(theirs));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  if (!options.buffer.empty()) {
    wimlib_decompressor* decompressor = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, LzmsMaxChunkSize, &decompressor) !=
        0)
      fail("cannot create wimlib's decompressor");
    const int rc = timeBuffer(options, decompressor);
    wimlib_free_decompressor(decompressor);
    return rc;
  }
  const Bytes corpus = buildCorpus(options);

  wimlib_decompressor* decompressor = nullptr;
  if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, LzmsMaxChunkSize, &decompressor) !=
      0)
    fail("cannot create wimlib's decompressor");

  Bytes out(corpus.size());
  Bytes buffer = readFile(options.cache);
  std::vector<Chunk> chunks = splitChunks(buffer);
  if (chunks.empty() || !decodeWithWimlib(chunks, decompressor, out) || out != corpus) {
    std::printf("compressing %zu MiB with wimlib (level %d), cached in %s ...\n",
                corpus.size() >> 20, options.level, options.cache.c_str());
    std::fflush(stdout);
    buffer = compress(corpus, options.level);
    std::ofstream(options.cache, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer.data()),
               static_cast<std::streamsize>(buffer.size()));
    chunks = splitChunks(buffer);
  }

  // One untimed pass each, which also proves both decoders right on this data.
  Bytes wimlibOut(corpus.size());
  if (!decompressLzmsBuffer(buffer, out) || out != corpus)
    fail("our decoder got the corpus wrong");
  if (!decodeWithWimlib(chunks, decompressor, wimlibOut) || wimlibOut != corpus)
    fail("wimlib got the corpus wrong");

  std::vector<double> ours;
  std::vector<double> theirs;
  bool ok = true;
  for (int round = 0; round < options.rounds; ++round) {
    ours.push_back(seconds([&] { ok &= decompressLzmsBuffer(buffer, out); }));
    theirs.push_back(seconds([&] { ok &= decodeWithWimlib(chunks, decompressor, wimlibOut); }));
  }
  wimlib_free_decompressor(decompressor);
  if (!ok)
    fail("a timed decode failed");

  const double mib = static_cast<double>(corpus.size()) / (1 << 20);
  const double oursMedian = median(ours);
  const double theirMedian = median(theirs);
  std::printf("corpus: %.1f MiB of PE files from %s, %zu chunk(s), %zu bytes compressed\n", mib,
              options.dir.c_str(), chunks.size(), buffer.size());
  std::printf("ours:   median %.3f s (%.1f MiB/s), best %.3f s, %d rounds\n", oursMedian,
              mib / oursMedian, *std::min_element(ours.begin(), ours.end()), options.rounds);
  std::printf("wimlib: median %.3f s (%.1f MiB/s), best %.3f s\n", theirMedian, mib / theirMedian,
              *std::min_element(theirs.begin(), theirs.end()));
  std::printf("ratio ours/wimlib: %.3f\n", oursMedian / theirMedian);
  return 0;
}
