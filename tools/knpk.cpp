// knpk: makes, lists, checks and unpacks the setup's packages.
#include "packer.h"

#include "package/lzms.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char Usage[] = R"(Usage:
  knpk pack [--level N] DIR OUT   pack every file under DIR into the package OUT
  knpk list FILE                  list the entries of a package with their sizes
  knpk verify FILE                decompress and check a package as the setup does
  knpk extract FILE DIR           write a package's files under DIR (new or empty)
  knpk decompress IN OUT          decode any buffer-mode LZMS buffer into OUT
  knpk --help                     show this text

A package is a KNPK container (entry names relative to the install folder,
'/' separators, sizes, then the data) compressed as a Windows Compression API
LZMS buffer. Decoding always uses the setup's own LZMS decoder.

pack:
  Entries are sorted by the byte order of their UTF-8 paths; file times,
  owners and permissions are not stored, so the same files give the same
  package on any machine. Only regular files are stored: empty folders
  cannot be represented and are left out. Hidden files are packed like any
  other. A symlink to a regular file inside DIR is followed and stored as a
  copy under the link's name; symlinks to folders, symlinks leading outside
  DIR or nowhere, fifos, sockets and devices are refused, as are files that
  cannot be read, names the setup refuses (containing ':' or ".."), names
  Windows cannot create (\ < > " | ? *, control characters, a trailing dot or
  space, device names such as CON or NUL), names that differ only in case,
  and a DIR with no files. OUT must not lie inside DIR. OUT is written
  through a temporary file in its folder and only replaced once complete.
  --level N   wimlib's LZMS level, 1 to 1000 (default 100). Above about 60
              wimlib's parameters stop growing: 100 gives its best ratio at
              the speed of 50, about 2.5 MB/s per core on executables. Chunks
              of 64 MiB are compressed on all cores. Lower is faster but
              larger: 20 is ~1.5x faster and ~5% larger, 1 is ~3x faster and
              50-75% larger.

Exit status: 0 on success, 1 on any fault (reported on stderr), 2 on bad usage.
)";

int fault(const std::string& message) {
  std::fprintf(stderr, "knpk: %s\n", message.c_str());
  return 1;
}

int usage(const std::string& message) {
  std::fprintf(stderr, "knpk: %s\nRun 'knpk --help' for usage.\n", message.c_str());
  return 2;
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A status line on a terminal, refreshed every second once a run has taken a
// second: a 64 MiB chunk takes half a minute, so the chunk count alone
// would look stuck.
struct ProgressLine {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::atomic<std::uint64_t> doneChunks = 0;
  std::uint64_t totalChunks = 0;
  std::uint64_t totalBytes = 0;
};

void showProgress(ProgressLine& line) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(line.mutex);
  bool shown = false;
  while (!line.wake.wait_for(lock, std::chrono::seconds(1), [&] { return line.done; })) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::fprintf(stderr, "\rknpk: compressing %s: %llu of %llu chunks done, %lld:%02lld elapsed ",
                 megabytes(line.totalBytes).c_str(),
                 static_cast<unsigned long long>(line.doneChunks.load()),
                 static_cast<unsigned long long>(line.totalChunks),
                 static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    shown = true;
  }
  if (shown)
    std::fprintf(stderr, "\r\033[K");
}

bool parseLevel(const std::string& text, unsigned& level) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  level = static_cast<unsigned>(std::stoul(text));
  return level >= 1 && level <= MaxCompressionLevel;
}

int pack(const std::vector<std::string>& args) {
  CompressOptions options;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--level") {
      if (i + 1 == args.size())
        return usage("--level needs a number");
      value = args[++i];
    } else if (args[i].starts_with("--level=")) {
      value = args[i].substr(8);
    } else if (args[i].starts_with("-") && args[i] != "-") {
      return usage("unknown option " + args[i]);
    } else {
      paths.push_back(args[i]);
      continue;
    }
    if (!parseLevel(value, options.level))
      return usage("--level takes a number from 1 to " + std::to_string(MaxCompressionLevel));
  }
  if (paths.size() != 2)
    return usage("pack takes a folder and an output file");
  const fs::path dir = paths[0];
  const fs::path out = paths[1];

  std::vector<PackFile> files;
  std::string error;
  if (!collectFiles(dir, files, error))
    return fault(error);
  if (files.empty())
    return fault(dir.string() + ": holds no files; a package needs at least one");
  // The next run would pack the previous package.
  std::error_code ec;
  const fs::path outFolder = fs::weakly_canonical(fs::absolute(out, ec).parent_path(), ec);
  const fs::path root = fs::canonical(dir, ec);
  const fs::path relative = outFolder.lexically_relative(root);
  if (!ec && !relative.empty() && *relative.begin() != "..")
    return fault(out.string() + ": lies inside " + dir.string() + "; write the package elsewhere");

  const std::uint64_t total = containerSize(files);
  ProgressLine line;
  line.totalBytes = total;
  line.totalChunks = (total + LzmsMaxChunkSize - 1) / LzmsMaxChunkSize;
  options.progress = [&](const CompressProgress& progress) {
    line.doneChunks = progress.doneChunks;
  };
  std::thread ticker;
  if (::isatty(STDERR_FILENO))
    ticker = std::thread(showProgress, std::ref(line));

  std::uint64_t written = 0;
  const bool ok = writeFileAtomically(
      out,
      [&](const WriteOutput& write, std::string& writeError) {
        const WriteOutput counted = [&](std::span<const std::uint8_t> bytes, std::string& e) {
          written += bytes.size();
          return write(bytes, e);
        };
        return writePackage(files, counted, options, writeError);
      },
      error);
  if (ticker.joinable()) {
    {
      std::lock_guard lock(line.mutex);
      line.done = true;
    }
    line.wake.notify_all();
    ticker.join();
  }
  if (!ok)
    return fault(error);
  std::printf("%s: %zu files, %llu bytes in the container, %llu bytes packed (%.1f%%), level %u\n",
              out.c_str(), files.size(), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(written),
              100.0 * static_cast<double>(written) / static_cast<double>(total), options.level);
  return 0;
}

// Reads and decodes a package; with `entries` listing a valid container.
bool openPackage(const fs::path& path, std::vector<std::uint8_t>& container,
                 std::vector<ContainerEntry>& entries, std::string& error) {
  std::vector<std::uint8_t> packed;
  if (!readWholeFile(path, packed, error))
    return false;
  std::uint64_t dataOffset = 0;
  if (decompressBuffer(packed, container, error) &&
      checkContainer(container, entries, dataOffset, error))
    return true;
  error = path.string() + ": " + error;
  return false;
}

int list(const fs::path& path) {
  std::vector<std::uint8_t> container;
  std::vector<ContainerEntry> entries;
  std::string error;
  if (!openPackage(path, container, entries, error))
    return fault(error);
  std::uint64_t total = 0;
  for (const ContainerEntry& entry : entries)
    total += entry.size;
  const int width = static_cast<int>(std::to_string(total).size());
  for (const ContainerEntry& entry : entries)
    std::printf("%*llu  %s\n", width, static_cast<unsigned long long>(entry.size),
                printableName(entry.name).c_str());
  std::printf("%*llu  total in %zu files\n", width, static_cast<unsigned long long>(total),
              entries.size());
  return 0;
}

int verify(const fs::path& path) {
  std::vector<std::uint8_t> container;
  std::vector<ContainerEntry> entries;
  std::string error;
  if (!openPackage(path, container, entries, error))
    return fault(error);
  std::printf("%s: OK, %zu files, %zu bytes in the container\n", path.c_str(), entries.size(),
              container.size());
  return 0;
}

int extract(const fs::path& path, const fs::path& dir) {
  std::vector<std::uint8_t> container;
  std::vector<ContainerEntry> entries;
  std::string error;
  if (!openPackage(path, container, entries, error) || !extractContainer(container, dir, error))
    return fault(error);
  std::printf("%s: %zu files written under %s\n", path.c_str(), entries.size(), dir.c_str());
  return 0;
}

int decompress(const fs::path& in, const fs::path& out) {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> plain;
  std::string error;
  if (!readWholeFile(in, packed, error))
    return fault(error);
  if (!decompressBuffer(packed, plain, error))
    return fault(in.string() + ": " + error);
  const auto produce = [&](const WriteOutput& write, std::string& writeError) {
    return write(plain, writeError);
  };
  if (!writeFileAtomically(out, produce, error))
    return fault(error);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    return usage("no command given");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (command == "pack")
    return pack(rest);
  const std::size_t expected = command == "list" || command == "verify" ? 1 : 2;
  if (command != "list" && command != "verify" && command != "extract" && command != "decompress")
    return usage("unknown command " + command);
  if (rest.size() != expected)
    return usage(command + " takes " + (expected == 1 ? "one file" : "two paths"));
  if (command == "list")
    return list(rest[0]);
  if (command == "verify")
    return verify(rest[0]);
  if (command == "extract")
    return extract(rest[0], rest[1]);
  return decompress(rest[0], rest[1]);
}
