/*
 * Turns a folder into a compressed package and takes packages apart again. collectFiles lists and
 * vets the files; writePackage streams a container header and their bytes into compressLzmsStream,
 * whose workers share a ChunkPipeline and push finished chunks to a write callback, which
 * writeFileAtomically can supply. In the other direction decompressBuffer restores the container,
 * and checkContainer and extractContainer validate and unpack it. Failures travel as a false
 * result with a message in `error`, and outputs may then be partly filled.
 */
#include "packer.h"

#include "package/little_endian.h"
#include "package/lzms.h"

#include <wimlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// --- small helpers -----------------------------------------------------------

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Taking the other descriptor out before reset runs makes self-assignment harmless: fd_ is
  // already -1 by then, so nothing is closed and the same descriptor comes back.
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes what is held and takes ownership of `fd`. The result of the close is dropped here, so
  // code that has written data calls close() instead.
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }
  // Closes now so that a delayed write error is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
  // -1 means that nothing is owned.
  int fd_ = -1;
};

// Call it before anything else that can change errno, such as a close or an unlink during cleanup.
std::string errnoText() {
  return std::strerror(errno);
}

// The result is false in every case, so that a caller can report and fail in one return statement.
bool refuse(std::string& error, const fs::path& path, std::string_view why) {
  error = path.string() + ": " + std::string(why);
  return false;
}

// write may take only part of the data: if 60 of 100 bytes go out, the loop goes on with the other
// 40. An empty span succeeds without a system call.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    // A result of 0 counts as failure too, since retrying without progress could loop forever.
    if (n <= 0)
      return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool decodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
    // to 0, below the 0x80 a two-byte form must reach.
    char32_t least = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap. A text that ends in E2 82 has one
    // byte after the lead where two are needed, and is refused.
    if (text.size() - i - 1 < static_cast<std::size_t>(extra))
      return false;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    out.push_back(c);
    i += 1 + extra;
  }
  return true;
}

// NTFS compares names without case through a table covering all of Unicode;
// this covers the scripts our products ship names in (Latin, Greek, Cyrillic).
char32_t foldCase(char32_t c) {
  // In these ranges the small letter lies 0x20 above the capital, as with U+0410 and U+0430.
  // U+00D7 is the multiplication sign and U+03A2 is unassigned, so both stay as they are.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return c + 0x20;
  // This Cyrillic block has its small letters 0x50 higher: U+0401 becomes U+0451.
  if (c >= 0x400 && c <= 0x40F)
    return c + 0x50;
  return c;
}

// --- collecting --------------------------------------------------------------

bool isReservedDeviceName(std::string_view component) {
  // Windows ignores the extension of a device name, so only the part before the first dot counts:
  // "nul.tar.gz" is tested as NUL, and "con .txt" as CON once the space is gone.
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (char& c : stem)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
    return true;
  // Only one digit from 1 to 9 may follow, so COM1 is reserved while COM0 and COM10 pass.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Works on the text of the paths alone, so both must already be canonical. For the root /a/b,
// /a/b/c gives "c" and passes, while /a/bc gives "../bc" and fails, which a plain prefix
// comparison would let through. The root itself gives "." and is not inside.
bool isInside(const fs::path& root, const fs::path& target) {
  const fs::path relative = target.lexically_relative(root);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string describeKind(const fs::file_status& status) {
  switch (status.type()) {
  case fs::file_type::fifo:
    return "is a fifo";
  case fs::file_type::socket:
    return "is a socket";
  case fs::file_type::block:
    return "is a block device";
  case fs::file_type::character:
    return "is a character device";
  default:
    return "is not a regular file";
  }
}

// Walks `shownRoot`/`prefix` as the user named it, so messages show their
// paths; `root` is the canonical folder that symlinks must stay inside.
bool walkFolder(const fs::path& root, const fs::path& shownRoot, const std::string& prefix,
                std::vector<PackFile>& files, std::string& error) {
  const fs::path folder = prefix.empty() ? shownRoot : shownRoot / prefix;
  std::error_code ec;
  // Sorted, so that the first refusal is the same on every machine.
  std::vector<fs::directory_entry> entries;
  // The error_code forms report trouble through ec instead of throwing; a failed open or step ends
  // the loop, and the check below tells that from a normal end.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec)
    return refuse(error, folder, "cannot be listed: " + ec.message());
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& entry : entries) {
    const fs::path& shown = entry.path();
    const std::string component = shown.filename().string();
    // Package names are relative to the packed folder and joined with '/', as in "data/img/a.png".
    const std::string name = prefix.empty() ? component : prefix + "/" + component;
    // Folders are checked too, since each becomes a component of the names below it.
    if (const std::string fault = nameFault(component); !fault.empty())
      return refuse(error, shown, fault);

    // Looks at the link itself rather than its target, so that a symlink is noticed before it is
    // followed.
    fs::file_status status = entry.symlink_status(ec);
    if (ec)
      return refuse(error, shown, ec.message());
    if (fs::is_symlink(status)) {
      const fs::path target = fs::canonical(shown, ec);
      if (ec)
        return refuse(error, shown, "symlink leads nowhere (" + ec.message() + ")");
      if (!isInside(root, target))
        return refuse(error, shown, "symlink leads outside the folder, to " + target.string());
      // From here on the target's type is judged in place of the link's.
      status = fs::status(target, ec);
      if (ec)
        return refuse(error, shown, ec.message());
      // Following folder links could loop or pack a tree twice.
      if (fs::is_directory(status))
        return refuse(error, shown, "symlink to a folder; only symlinks to files are followed");
    }
    // Folders are not recorded themselves, so an empty one leaves no trace in the package.
    if (fs::is_directory(status)) {
      if (!walkFolder(root, shownRoot, name, files, error))
        return false;
      continue;
    }
    if (!fs::is_regular_file(status))
      return refuse(error, shown, describeKind(status) + "; only regular files can be packed");

    // O_NONBLOCK keeps the open from hanging if a fifo has taken the file's place since the status
    // check. fstat then judges what was really opened, and an unreadable file is refused now
    // rather than in the middle of compression.
    UniqueFd fd(::open(shown.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
      return refuse(error, shown, "cannot be read: " + errnoText());
    if (!S_ISREG(info.st_mode))
      return refuse(error, shown, "is not a regular file; only regular files can be packed");
    // The size recorded here goes into the container header, so the file must still have it when
    // its bytes are streamed.
    files.push_back({name, shown, static_cast<std::uint64_t>(info.st_size)});
  }
  return true;
}

// Windows would merge two names that differ only in case, files or folders.
bool checkCaseClashes(const std::vector<PackFile>& files, const fs::path& dir, std::string& error) {
  // Maps the folded form of each file name and each folder above it to the spelling seen first.
  std::map<std::u32string, std::string> seen;
  std::u32string key;
  for (const PackFile& file : files) {
    // For "a/b/c" the loop tests "a", "a/b" and "a/b/c"; at npos substr returns the whole name and
    // the loop ends.
    for (std::size_t end = file.name.find('/');; end = file.name.find('/', end + 1)) {
      std::string path = file.name.substr(0, end);
      (void)decodeUtf8(path, key); // every component passed nameFault
      std::transform(key.begin(), key.end(), key.begin(), foldCase);
      const auto [it, fresh] = seen.emplace(key, path);
      // Files in one folder repeat its path with the same spelling, which is fine. "Data/a.txt"
      // followed by "data/b.txt" is refused at the folder, because the key "data" is already there
      // as "Data".
      if (!fresh && it->second != path)
        return refuse(error, dir / path,
                      "differs only in case from " + (dir / it->second).string() +
                          ", and Windows takes both for one name");
      if (end == std::string::npos)
        break;
    }
  }
  return true;
}

// --- compressing -------------------------------------------------------------

struct CompressorDeleter {
  void operator()(wimlib_compressor* compressor) const { wimlib_free_compressor(compressor); }
};
using CompressorPtr = std::unique_ptr<wimlib_compressor, CompressorDeleter>;

// State shared by the chunk workers. Chunks are read in order under
// readMutex and written in order under writeMutex; only the compression in
// between runs in parallel, so the output does not depend on timing.
struct ChunkPipeline {
  std::uint64_t totalSize = 0;
  std::uint32_t chunkSize = 0;
  std::uint64_t chunkCount = 0;
  std::mutex readMutex;
  // Guarded by readMutex.
  std::uint64_t nextToRead = 0;
  std::mutex writeMutex;
  std::condition_variable turn;
  // Index of the chunk whose turn it is; guarded by writeMutex, like doneBytes.
  std::uint64_t nextToWrite = 0;
  std::uint64_t doneBytes = 0;
  // Atomic because it is set under writeMutex but also read by workers that hold only readMutex.
  std::atomic<bool> failed = false;
  std::mutex errorMutex;
  std::string error;
};

void noteError(ChunkPipeline& pipeline, std::string message) {
  std::lock_guard lock(pipeline.errorMutex);
  // The first message wins, so a later failure in another worker does not hide the original cause.
  if (pipeline.error.empty())
    pipeline.error = std::move(message);
}

// Must be called without writeMutex held.
void fail(ChunkPipeline& pipeline, std::string message) {
  noteError(pipeline, std::move(message));
  {
    // Without the lock, a worker that has just tested `failed` but is not yet asleep could miss
    // the notification and wait forever. The mutex is not recursive, hence the rule above.
    std::lock_guard lock(pipeline.writeMutex);
    pipeline.failed = true;
  }
  pipeline.turn.notify_all();
}

// The loop each worker runs: claim and read the next chunk, compress and verify it without a lock,
// then wait for its turn to write. It is noexcept because an exception leaving a thread would end
// the process, so standard exceptions are turned into a pipeline failure.
void compressChunks(ChunkPipeline& pipeline, const ReadInput& read, const WriteOutput& write,
                    const CompressOptions& options) noexcept {
  try {
    wimlib_compressor* raw = nullptr;
    // Each worker has a compressor and buffers of its own, so the parallel part shares no mutable
    // data.
    if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, pipeline.chunkSize, options.level,
                                 &raw) != 0)
      return fail(pipeline, "cannot create an LZMS compressor (out of memory?)");
    const CompressorPtr compressor(raw);
    std::vector<std::uint8_t> in(pipeline.chunkSize);
    std::vector<std::uint8_t> out(pipeline.chunkSize);
    std::vector<std::uint8_t> check(pipeline.chunkSize);
    std::string error;
    for (;;) {
      std::uint64_t index = 0;
      std::size_t size = 0;
      {
        std::lock_guard lock(pipeline.readMutex);
        // Checked before a chunk is claimed, so that after a failure no worker starts on new
        // input.
        if (pipeline.failed || pipeline.nextToRead == pipeline.chunkCount)
          return;
        index = pipeline.nextToRead++;
        // Only the last chunk can be shorter: with 150 MiB in chunks of 64 MiB, index 2 gets 150 -
        // 128 = 22 MiB.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(
            pipeline.chunkSize, pipeline.totalSize - index * pipeline.chunkSize));
        // The input is one sequential stream, so the read must happen under the same lock that
        // handed out the index. fail then takes writeMutex while readMutex is held; keep that
        // order, since no code here takes them the other way round.
        if (!read({in.data(), size}, error))
          return fail(pipeline, error);
      }
      // A limit of size - 1 keeps every compressed chunk shorter than its raw
      // form, because a size field equal to the raw size means "stored". 0
      // from wimlib means it did not fit: store the chunk.
      const std::size_t packed =
          size > 1 ? wimlib_compress(in.data(), size, out.data(), size - 1, compressor.get()) : 0;
      // A result of 0 skips the check, because the chunk will be stored raw. The buffers have the
      // full chunk size, so just the first `size` bytes are compared.
      if (packed != 0 && (!decompressLzmsBlock({out.data(), packed}, {check.data(), size}) ||
                          !std::equal(check.begin(), check.begin() + size, in.begin())))
        return fail(pipeline, "chunk " + std::to_string(index + 1) +
                                  " does not decode back to its input: wimlib's output and "
                                  "our decoder disagree");

      std::unique_lock lock(pipeline.writeMutex);
      // Chunks are claimed in order, so the lowest one not yet written belongs to some worker and
      // the wait ends, by its write or by a failure. A waiting worker holds one finished chunk,
      // which bounds the memory by the number of threads.
      pipeline.turn.wait(lock, [&] { return pipeline.failed || pipeline.nextToWrite == index; });
      if (pipeline.failed)
        return;
      const std::size_t stored = packed != 0 ? packed : size;
      std::uint8_t sizeField[4];
      writeLe(sizeField, static_cast<std::uint32_t>(stored), 4);
      // The size field and its data go out under one lock, so no other chunk can get in between.
      if (!write(sizeField, error) ||
          !write({packed != 0 ? out.data() : in.data(), stored}, error)) {
        // fail would lock writeMutex a second time, so its steps are repeated here with the lock
        // already held.
        noteError(pipeline, error);
        pipeline.failed = true;
        pipeline.turn.notify_all();
        return;
      }
      ++pipeline.nextToWrite;
      pipeline.doneBytes += size;
      // Runs under writeMutex after the counters moved, so calls come one at a time and include
      // this chunk. A slow callback holds up the other writers.
      if (options.progress)
        options.progress(
            {pipeline.doneBytes, pipeline.totalSize, pipeline.nextToWrite, pipeline.chunkCount});
      // Only the worker with the next index can go on, and waking a single waiter might pick
      // another one.
      pipeline.turn.notify_all();
    }
  } catch (const std::exception& e) {
    // Unwinding has released any lock taken in the try block, so fail can take writeMutex here.
    fail(pipeline, std::string("cannot compress: ") + e.what());
  }
}

// --- the container as a stream -----------------------------------------------

// Produces header then file bytes in order without holding the container in
// memory, checking that each file still has the size it was collected with.
struct ContainerStream {
  // Not owned; the list must outlive the stream and keep its order.
  const std::vector<PackFile>* files = nullptr;
  std::vector<std::uint8_t> header;
  std::size_t headerDone = 0;
  std::size_t fileIndex = 0; // the file being read, or the next one to open
  UniqueFd file;
  std::uint64_t left = 0; // bytes of the open file still to deliver
};

// Needs fileIndex to point at an existing entry.
bool openNextFile(ContainerStream& stream, std::string& error) {
  const PackFile& next = (*stream.files)[stream.fileIndex];
  stream.file = UniqueFd(::open(next.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stream.file.valid())
    return refuse(error, next.source, "cannot be read: " + errnoText());
  // Taken from the list rather than from the file as it is now, because the header has already
  // announced this size.
  stream.left = next.size;
  return true;
}

// Closes the open file once all its bytes went out, after checking it did
// not grow.
bool closeFinishedFile(ContainerStream& stream, std::string& error) {
  std::uint8_t probe = 0;
  ssize_t n = 0;
  do
    n = ::read(stream.file.get(), &probe, 1);
  while (n < 0 && errno == EINTR);
  const fs::path& source = (*stream.files)[stream.fileIndex].source;
  if (n < 0)
    return refuse(error, source, "cannot be read: " + errnoText());
  if (n > 0)
    return refuse(error, source, "grew while it was being packed");
  stream.file.reset();
  // Moves on only after the check, so that messages above still name the right file.
  ++stream.fileIndex;
  return true;
}

// Fills `into` completely or fails. If 4 header bytes are left and 10 are wanted, it copies 4 and
// takes 6 from the files, crossing as many file borders as needed. Calls must follow one another
// without overlap, which the pipeline's readMutex ensures.
bool readContainerBytes(ContainerStream& stream, std::span<std::uint8_t> into, std::string& error) {
  const std::size_t fromHeader = std::min(into.size(), stream.header.size() - stream.headerDone);
  std::copy_n(stream.header.begin() + static_cast<std::ptrdiff_t>(stream.headerDone), fromHeader,
              into.begin());
  stream.headerDone += fromHeader;
  into = into.subspan(fromHeader);
  while (!into.empty()) {
    if (!stream.file.valid()) {
      if (stream.fileIndex == stream.files->size()) {
        error = "internal error: the container ran out of files before its announced size";
        return false;
      }
      if (!openNextFile(stream, error))
        return false;
    }
    // A finished file is closed only when more bytes are wanted, so the last one stays open for
    // finishContainerStream. An empty file is opened and closed here without delivering anything.
    if (stream.left == 0) {
      if (!closeFinishedFile(stream, error))
        return false;
      continue;
    }
    const ssize_t n =
        ::read(stream.file.get(), into.data(),
               static_cast<std::size_t>(std::min<std::uint64_t>(stream.left, into.size())));
    if (n < 0 && errno == EINTR)
      continue;
    const fs::path& source = (*stream.files)[stream.fileIndex].source;
    if (n < 0)
      return refuse(error, source, "cannot be read: " + errnoText());
    // The file ended while `left` still expects bytes, so the header's size no longer holds.
    if (n == 0)
      return refuse(error, source, "shrank while it was being packed");
    stream.left -= static_cast<std::uint64_t>(n);
    into = into.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// After the last byte: the files not yet closed (the last one, and empty ones
// after it) must all be exhausted.
bool finishContainerStream(ContainerStream& stream, std::string& error) {
  while (stream.fileIndex < stream.files->size()) {
    if (!stream.file.valid() && !openNextFile(stream, error))
      return false;
    // Also catches a file with content that was never started, since openNextFile has just set
    // `left` to its full size.
    if (stream.left != 0) {
      error = "internal error: the container ended before its last file";
      return false;
    }
    if (!closeFinishedFile(stream, error))
      return false;
  }
  return true;
}

std::vector<ContainerFile> listForHeader(const std::vector<PackFile>& files) {
  std::vector<ContainerFile> listed;
  listed.reserve(files.size());
  // Keeps the order of `files`, because readContainerBytes delivers the contents in that order.
  for (const PackFile& file : files)
    listed.push_back({file.name, file.size});
  return listed;
}

// --- atomic output -----------------------------------------------------------

// Where a signal handler finds the temporary file to remove. A fixed buffer
// because the handler may only make async-signal-safe calls.
char pendingTemporary[PATH_MAX];
// The one kind of variable, lock-free atomics aside, that a handler may share with the code it
// interrupts. There is a single buffer, so only one temporary file can be pending at a time.
volatile std::sig_atomic_t pendingSet = 0;

extern "C" void removePendingAndReraise(int signal) {
  if (pendingSet)
    ::unlink(pendingTemporary);
  // With the default action back in place, raising the signal again ends the process by that
  // signal, so its parent sees the true cause.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Removes the temporary file if a signal ends the process while it exists.
struct PendingTemporary {
  static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous[3]{};

  explicit PendingTemporary(const std::string& path) {
    // A path that does not fit gets no cleanup on signals; pendingSet stays 0 and the destructor
    // then has nothing to undo.
    if (path.size() >= sizeof pendingTemporary)
      return;
    // The path must be complete before pendingSet announces it to the handler.
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
    pendingSet = 1;
    struct sigaction action {};
    action.sa_handler = removePendingAndReraise;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
      ::sigaction(Signals[i], &action, &previous[i]);
  }
  ~PendingTemporary() {
    if (!pendingSet)
      return;
    // Gives each signal back to whatever handled it before.
    for (int i = 0; i < 3; ++i)
      ::sigaction(Signals[i], &previous[i], nullptr);
    pendingSet = 0;
  }
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;
};

// --- reading back ------------------------------------------------------------

// Only runs after the decoder said no, to say where.
std::string describeDamage(std::span<const std::uint8_t> in, const LzmsBufferHeader& header,
                           std::uint64_t chunkCount) {
  // Follows the chunks as they lie in the buffer, each a 4-byte size and its data, and stops at
  // the first that does not hold. The caller must have checked that `in` is at least as long as
  // the header.
  std::vector<std::uint8_t> scratch(header.chunkSize);
  std::size_t pos = LzmsBufferHeaderSize;
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    const std::string which = "chunk " + std::to_string(i + 1) + " of " +
                              std::to_string(chunkCount) + " (at byte " + std::to_string(pos) + ")";
    // pos never passes the end, so the subtraction cannot wrap.
    if (in.size() - pos < 4)
      return "the data ends inside the size field of " + which;
    const std::uint32_t stored = static_cast<std::uint32_t>(readLe(in.data() + pos, 4));
    pos += 4;
    if (stored > in.size() - pos)
      return which + " claims " + std::to_string(stored) + " bytes but only " +
             std::to_string(in.size() - pos) + " are left";
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(header.chunkSize, header.totalSize - i * header.chunkSize));
    // A stored size equal to the raw size marks an uncompressed chunk, which has nothing to
    // decode.
    if (stored != size && !decompressLzmsBlock(in.subspan(pos, stored), {scratch.data(), size}))
      return which + " does not decode";
    pos += stored;
  }
  if (pos != in.size())
    return std::to_string(in.size() - pos) + " stray bytes follow the last chunk";
  // Reached when this walk finds no fault of its own although the decoder refused the buffer.
  return "the decoder rejects it";
}

// The setup's reasons, in its order.
std::string setupNameFault(std::string_view name) {
  if (name.empty())
    return "empty name";
  if (name.find("..") != std::string_view::npos)
    return "the name contains \"..\"";
  if (name.front() == '/')
    return "the name begins with '/'";
  // Not tested but left over from the checks above, so call this only for a name that
  // isAcceptedEntryName refused.
  return "the name contains ':'";
}

} // namespace

// Returns an empty string for an acceptable name. It takes a single component, not a path: a '/'
// is not looked for.
std::string nameFault(std::string_view component) {
  if (component.empty())
    return "the name is empty";
  std::u32string decoded;
  if (!decodeUtf8(component, decoded))
    return "the name is not valid UTF-8";
  if (component.find(':') != std::string_view::npos)
    return "the name contains ':', which the setup refuses";
  // Found anywhere, not only as a whole component: "a..b" is refused as well.
  if (component.find("..") != std::string_view::npos)
    return "the name contains \"..\", which the setup refuses";
  for (const char c : component) {
    // Without the cast, a signed char would make the bytes of non-ASCII letters negative and have
    // them refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20)
      return "the name contains a control character, which Windows does not allow";
    // Searching byte by byte works because valid UTF-8 has no ASCII values inside a multi-byte
    // character.
    if (std::string_view("<>\"\\|?*").find(c) != std::string_view::npos)
      return std::string("the name contains '") + c + "', which Windows does not allow";
  }
  if (component.back() == '.' || component.back() == ' ')
    return "the name ends in a dot or a space, which Windows strips";
  if (isReservedDeviceName(component))
    return "the name is a device name on Windows";
  return {};
}

bool collectFiles(const fs::path& dir, std::vector<PackFile>& files, std::string& error) {
  files.clear();
  std::error_code ec;
  // isInside compares against canonical symlink targets, so the root must be canonical too; `dir`
  // is kept for the messages.
  const fs::path root = fs::canonical(dir, ec);
  if (ec)
    return refuse(error, dir, ec.message());
  if (!fs::is_directory(root, ec))
    return refuse(error, dir, "not a folder");
  if (!walkFolder(root, dir, {}, files, error))
    return false;
  // The walk orders paths by component, so folder "a" comes before "a.txt"; comparing whole names
  // puts "a.txt" before "a/b", because '.' sorts below '/'. This is the order the package gets.
  std::sort(files.begin(), files.end(),
            [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  if (files.size() > UINT32_MAX)
    return refuse(error, dir, "holds more files than a package can list");
  return checkCaseClashes(files, dir, error);
}

bool compressLzmsStream(std::uint64_t totalSize, const ReadInput& read, const WriteOutput& write,
                        const CompressOptions& options, std::string& error) {
  const std::uint32_t limit =
      options.chunkSizeForTesting != 0 ? options.chunkSizeForTesting : LzmsMaxChunkSize;
  // Input below the limit becomes a single chunk of its own size: 10 MB gives one 10 MB chunk, 200
  // MiB gives chunks of 64 MiB.
  const auto chunkSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(totalSize, limit));
  const auto header = makeLzmsBufferHeader(totalSize, chunkSize);
  // Goes out before any worker starts, so it needs no lock and comes first.
  if (!write(header, error))
    return false;
  // Empty input is just the header. Going on would divide by a chunk size of 0.
  if (totalSize == 0)
    return true;

  ChunkPipeline pipeline;
  pipeline.totalSize = totalSize;
  pipeline.chunkSize = chunkSize;
  // Rounds up: 200 MiB in chunks of 64 MiB makes 4, the last holding 8 MiB.
  pipeline.chunkCount = (totalSize + chunkSize - 1) / chunkSize;
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which becomes 1 here, and threads beyond the number of
  // chunks would find nothing to do.
  threads = static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, pipeline.chunkCount));
  {
    // The destructor of jthread joins, so the closing brace waits for all helpers. They refer to
    // the pipeline and the callbacks, and after the join its error can be read without a lock.
    std::vector<std::jthread> helpers;
    // Starts at 1 because the calling thread works as well.
    for (unsigned i = 1; i < threads; ++i)
      helpers.emplace_back([&] { compressChunks(pipeline, read, write, options); });
    compressChunks(pipeline, read, write, options);
  }
  if (pipeline.failed) {
    error = pipeline.error;
    return false;
  }
  return true;
}

bool compressLzmsData(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                      const CompressOptions& options, std::string& error) {
  // `data` must not point into `out`, which is emptied before the first read.
  out.clear();
  std::size_t pos = 0;
  // Needs no bounds check or lock of its own: the requests add up to data.size() and come one at a
  // time.
  const ReadInput read = [&](std::span<std::uint8_t> into, std::string&) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), into.size(), into.begin());
    pos += into.size();
    return true;
  };
  const WriteOutput write = [&](std::span<const std::uint8_t> bytes, std::string&) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  };
  return compressLzmsStream(data.size(), read, write, options, error);
}

std::uint64_t containerSize(const std::vector<PackFile>& files) {
  // Builds the real header just to learn its length, so the result matches what writePackage
  // streams.
  std::uint64_t total = makeContainerHeader(listForHeader(files)).size();
  for (const PackFile& file : files)
    total += file.size;
  return total;
}

bool writePackage(const std::vector<PackFile>& files, const WriteOutput& write,
                  const CompressOptions& options, std::string& error) {
  ContainerStream stream;
  stream.files = &files;
  stream.header = makeContainerHeader(listForHeader(files));
  std::uint64_t total = stream.header.size();
  for (const PackFile& file : files)
    total += file.size;
  // The total is fixed before any file is read, and the LZMS header is written from it, so a file
  // that changes size afterwards makes the read fail.
  const ReadInput read = [&](std::span<std::uint8_t> into, std::string& readError) {
    return readContainerBytes(stream, into, readError);
  };
  // The final check comes after all output has been pushed, so a caller must discard what it
  // received when this returns false, as writeFileAtomically does.
  return compressLzmsStream(total, read, write, options, error) &&
         finishContainerStream(stream, error);
}

// Hands `produce` a function that writes to a temporary file, which takes the place of `out` only
// once it is complete. Until the rename, an earlier file at `out` is untouched.
bool writeFileAtomically(
    const fs::path& out,
    const std::function<bool(const WriteOutput& write, std::string& error)>& produce,
    std::string& error) {
  if (!out.has_filename())
    return refuse(error, out, "not a file name");
  // A bare "a.bin" has no parent path, so the current folder is used.
  const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  // A hidden sibling: the same filesystem, so the rename is atomic.
  std::string temporary = (folder / ("." + out.filename().string() + ".tmp-XXXXXX")).string();
  // mkstemp replaces the X's inside the string, so `temporary` holds the real name only after this
  // call, and the signal guard has to be set up after it.
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.valid())
    return refuse(error, folder, "cannot create a file here: " + errnoText());
  const PendingTemporary pending(temporary);
  // Records why, drops the temporary file, and fails.
  const auto discard = [&](const fs::path& path, const std::string& why) {
    // `why` was built before the call, so closing and unlinking cannot spoil the errno text in it.
    fd.reset();
    ::unlink(temporary.c_str());
    return refuse(error, path, why);
  };

  // mkstemp makes the file 0600; give the package the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask of 022 gives 0644.
  if (::fchmod(fd.get(), 0666 & ~mask) != 0)
    return discard(temporary, errnoText());

  const WriteOutput write = [&](std::span<const std::uint8_t> bytes, std::string& writeError) {
    if (writeAll(fd.get(), bytes))
      return true;
    // Names the final file, since the temporary name would mean nothing to the user.
    return refuse(writeError, out, "cannot write: " + errnoText());
  };
  if (!produce(write, error)) {
    fd.reset();
    ::unlink(temporary.c_str());
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file. close() gives up the descriptor even when it fails, so discard does not close
  // it twice.
  if (::fsync(fd.get()) != 0 || !fd.close())
    return discard(out, "cannot write: " + errnoText());
  // Replaces an existing file in one step: whoever opens `out` gets the old content or the new,
  // not a mixture.
  if (::rename(temporary.c_str(), out.c_str()) != 0)
    return discard(out, "cannot replace: " + errnoText());
  // Make the rename itself durable; failing here leaves a complete file.
  if (const UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dirFd.valid())
    (void)::fsync(dirFd.get());
  return true;
}

bool readWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return refuse(error, path, "cannot open: " + errnoText());
  struct stat info {};
  // The size only saves reallocations. The loop below reads to the end whatever fstat said, so
  // pipes and files that grow work too.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode))
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return refuse(error, path, "cannot read: " + errnoText());
    if (n == 0)
      return true;
    bytes.insert(bytes.end(), block, block + n);
  }
}

bool decompressBuffer(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                      std::string& error) {
  out.clear();
  // The messages below subtract the header size from in.size(), which must not wrap.
  if (in.size() < LzmsBufferHeaderSize) {
    error = "too short for an LZMS buffer: " + std::to_string(in.size()) +
            " bytes, less than its 24-byte header";
    return false;
  }
  LzmsBufferHeader header;
  if (!readLzmsBufferHeader(in, header)) {
    error = "not a buffer-mode LZMS buffer: its 24-byte header is wrong";
    return false;
  }
  const std::uint64_t chunkCount = lzmsChunkCount(header);
  // Comes before `out` is sized, so a buffer too short for its announced chunks is refused without
  // allocating room for the announced total.
  if (!lzmsBufferHasRoomForChunks(in, header)) {
    error = "truncated: the header announces " + std::to_string(chunkCount) +
            " chunks, more than the remaining " + std::to_string(in.size() - LzmsBufferHeaderSize) +
            " bytes can hold";
    return false;
  }
  try {
    // Both ways resize can fail, no memory and a size beyond the vector's maximum, derive from
    // std::exception.
    out.resize(static_cast<std::size_t>(header.totalSize));
  } catch (const std::exception&) {
    error = "cannot hold the announced " + std::to_string(header.totalSize) +
            " uncompressed bytes in memory";
    return false;
  }
  if (!decompressLzmsBuffer(in, out)) {
    error = "damaged LZMS data: " + describeDamage(in, header, chunkCount);
    // Drops whatever was decoded before the damage, so a failed call leaves `out` empty.
    out.clear();
    return false;
  }
  return true;
}

bool checkContainer(std::span<const std::uint8_t> container, std::vector<ContainerEntry>& entries,
                    std::uint64_t& dataOffset, std::string& error) {
  std::uint64_t totalSize = 0;
  if (!readContainer(container, entries, dataOffset, totalSize)) {
    // The length is tested first, so memcmp has its 4 bytes. Eight is the least a container can
    // have: the magic and a count.
    if (container.size() < 8 || std::memcmp(container.data(), ContainerMagic, 4) != 0)
      error = "not a KNPK container: it does not start with \"KNPK\" and a count";
    else
      error = "damaged KNPK container: its entry headers and sizes do not add up to its " +
              std::to_string(container.size()) + " bytes";
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // One refused name fails the whole container, so extraction never starts on part of it.
    // Entries are numbered from 1 in the message.
    if (!isAcceptedEntryName(entries[i].name)) {
      error = "entry " + std::to_string(i + 1) + " of " + std::to_string(entries.size()) + ", \"" +
              printableName(entries[i].name) + "\": " + setupNameFault(entries[i].name) +
              ", which the setup refuses";
      return false;
    }
  }
  return true;
}

bool extractContainer(std::span<const std::uint8_t> container, const fs::path& dir,
                      std::string& error) {
  std::vector<ContainerEntry> entries;
  std::uint64_t offset = 0;
  // All entries are checked before the first folder or file is created.
  if (!checkContainer(container, entries, offset, error))
    return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return refuse(error, dir, "cannot create: " + ec.message());
  // Into an empty folder only: an older tree would mix in, and a symlink
  // left there could redirect a write.
  if (!fs::is_empty(dir, ec) || ec)
    return refuse(error, dir, ec ? ec.message() : "not empty; extract into an empty or new folder");
  for (const ContainerEntry& entry : entries) {
    // Joining an absolute path would replace `dir` altogether, so names must have passed
    // checkContainer first.
    const fs::path target = dir / fs::path(std::string(entry.name));
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return refuse(error, target.parent_path(), "cannot create: " + ec.message());
    // O_EXCL makes a name that is listed twice fail here instead of overwriting the first copy.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
      return refuse(error, target, "cannot create: " + errnoText());
    // The contents lie back to back in entry order: with data at 40 and sizes 5 and 7, the files
    // are bytes 40 to 44 and 45 to 51.
    const auto data =
        container.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(entry.size));
    // A failure leaves the files extracted so far in place.
    if (!writeAll(fd.get(), data) || !fd.close())
      return refuse(error, target, "cannot write: " + errnoText());
    offset += entry.size;
  }
  return true;
}

std::string printableName(std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // A newline is shown as \x0A. Bytes from 0x80 up pass unchanged, so names in UTF-8 stay
    // readable.
    if (byte < 0x20 || byte == 0x7F)
      shown += {'\\', 'x', Hex[byte >> 4], Hex[byte & 15]};
    else
      shown += c;
  }
  return shown;
}
