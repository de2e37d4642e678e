// The packer's library: what it collects and refuses, how it cuts and stores
// chunks, and how it judges what it reads back.
#include "pack_progress.h"
#include "packer.h"
#include "test_tree.h"

#include "package/lzms.h"

#include <gtest/gtest.h>
#include <wimlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Assembles four bytes, lowest first: 10 27 00 00 in hex gives 10000. The top byte is cast before
// its shift because a byte promotes to int, where a value of 0x80 or more shifted by 24 would
// reach the sign bit. Nothing checks the range, so the caller must have at + 3 inside the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (std::uint32_t(bytes[at + 3]) << 24);
}

// Binding is what creates the socket's entry in the folder, and closing the descriptor leaves that
// entry behind for collectFiles to meet. The function returns void because gtest's ASSERT macros
// leave it with a plain return.
void makeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the terminating NUL. A scratch folder with a very
  // long path fails here instead of running past sun_path.
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct RefusalCase {
  const char* what;
  // Builds the offending tree in an empty folder. A failed ASSERT inside one of these lambdas
  // returns from the lambda alone, so the row's later checks still run.
  std::function<void(const fs::path& dir)> make;
  const char* path;    // relative to the folder: the path the message must name
  const char* message; // a piece of the message
};

TEST(CollectFiles, RefusesWhatAPackageCannotCarry) {
  const RefusalCase cases[] = {
      {"colon", [](auto& d) { writeFile(d / "a:b", "x"); }, "a:b", "contains ':'"},
      {"two dots", [](auto& d) { writeFile(d / "x..y", "x"); }, "x..y", "contains \"..\""},
      {"folder with a colon", [](auto& d) { writeFile(d / "sub:dir" / "file", "x"); }, "sub:dir",
       "contains ':'"},
      {"symlink outside",
       [](auto& d) {
         // Written beside the packed folder, in the scratch folder that holds it, so the link's
         // target really exists. The refusal is then about where the link leads and not about a
         // dangling link.
         writeFile(d.parent_path() / "outside", "x");
         fs::create_symlink("../outside", d / "link");
       },
       "link", "symlink leads outside the folder"},
      {"absolute symlink outside", [](auto& d) { fs::create_symlink("/etc/hostname", d / "link"); },
       "link", "symlink leads outside the folder"},
      {"dangling symlink", [](auto& d) { fs::create_symlink("missing", d / "link"); }, "link",
       "symlink leads nowhere"},
      {"symlink to a folder",
       [](auto& d) {
         writeFile(d / "real" / "f", "x");
         fs::create_symlink("real", d / "link");
       },
       "link", "symlink to a folder"},
      {"fifo", [](auto& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0); }, "pipe",
       "is a fifo"},
      {"socket", [](auto& d) { makeSocket(d / "sock"); }, "sock", "is a socket"},
      {"symlink to a fifo inside",
       [](auto& d) {
         // Both the link and the fifo deserve a refusal. The row expects the link to be the one
         // named, with the kind of its target as the reason; "a-link" also sorts before "pipe".
         ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
         fs::create_symlink("pipe", d / "a-link");
       },
       "a-link", "is a fifo"},
      {"backslash", [](auto& d) { writeFile(d / "a\\b", "x"); }, "a\\b", "contains '\\'"},
      {"control character", [](auto& d) { writeFile(d / "a\tb", "x"); }, "a\tb", "control"},
      {"trailing dot", [](auto& d) { writeFile(d / "name.", "x"); }, "name.", "ends in a dot"},
      {"device name", [](auto& d) { writeFile(d / "Con.txt", "x"); }, "Con.txt", "device name"},
      {"not UTF-8", [](auto& d) { writeFile(d / "\xff", "x"); }, "\xff", "not valid UTF-8"},
      {"case clash",
       [](auto& d) {
         // In byte order "README.txt" comes first, since 'E' is 0x45 and 'e' is 0x65. The message
         // is expected to name the later of the two, "Readme.txt".
         writeFile(d / "Readme.txt", "x");
         writeFile(d / "README.txt", "y");
       },
       "Readme.txt", "differs only in case from"},
      {"a file's temporary sibling",
       [](auto& d) {
         // 'B' (0x42) sorts before 'b' (0x62), so "B.new" would be in place by the time "b" is
         // written through its temporary "b.new". Where case does not count these are one name,
         // and the first file would be lost.
         writeFile(d / "b", "x");
         writeFile(d / "B.new", "y");
       },
       "B.new", "the setup writes "},
      {"a temporary sibling in a folder named in another case",
       [](auto& d) {
         writeFile(d / "Dir" / "a.txt", "x");
         writeFile(d / "Dir" / "A.TXT.NEW", "y");
       },
       "Dir/A.TXT.NEW", "temporary file of this name"},
      {"Cyrillic case clash with a folder",
       [](auto& d) {
         // The clash is between a file and a folder, and the folder itself must be named, not the
         // file "f" in it. Folding ASCII letters alone would miss this pair.
         writeFile(d / "Файл", "x");
         writeFile(d / "файл" / "f", "y");
       },
       "файл", "differs only in case from"},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.what);
    ScratchDir scratch;
    // The packed folder sits one level below the scratch folder, which leaves rows a place for
    // files outside it that is still removed at the end of the row.
    const fs::path dir = scratch.path / "dir";
    fs::create_directory(dir);
    row.make(dir);
    std::vector<PackFile> files;
    std::string error;
    EXPECT_FALSE(collectFiles(dir, files, error));
    // The ": " after the path pins where the path ends: for the colon folder, a message naming
    // "sub:dir/file" would not match "sub:dir: ".
    EXPECT_NE(error.find((dir / row.path).string() + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
  }
}

// As root every file can be opened, so look at it as "nobody" in a child.
TEST(CollectFiles, RefusesAnUnreadableFile) {
  ScratchDir scratch;
  writeFile(scratch.path / "ok", "x");
  writeFile(scratch.path / "secret", "x");
  fs::permissions(scratch.path / "secret", fs::perms::none);
  // The child reports over two ways: the error text through this pipe, and the verdict in its exit
  // code, which is 0 for a refusal, 1 when the file was accepted and 2 when it could not change
  // user.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // The order matters: groups, then group id, then user id, because after setuid the process no
    // longer has the right to change the other two. A run that is not root skips this, as the
    // missing permissions already keep it out.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    std::vector<PackFile> files;
    std::string error;
    // The child leaves through _exit right after reporting. Were it to return from the test
    // instead, its copy of the ScratchDir would delete the folder the parent still uses, and the
    // remaining tests would run twice.
    const bool ok = collectFiles(scratch.path, files, error);
    (void)!::write(channel[1], error.data(), error.size());
    ::_exit(ok ? 1 : 0);
  }
  ::close(channel[1]);
  std::string error;
  char block[512];
  ssize_t n = 0;
  // Ends when the child's write end closes, which works because the parent has closed its own copy
  // above. Reading comes before waitpid so that a child with a long message cannot block on a full
  // pipe while the parent waits for it.
  while ((n = ::read(channel[0], block, sizeof block)) > 0)
    error.append(block, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Checked ahead of the verdict, so that a failure to change user is not mistaken for a fault in
  // collectFiles.
  ASSERT_NE(WEXITSTATUS(status), 2) << "cannot become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "collectFiles accepted an unreadable file";
  EXPECT_EQ(error, (scratch.path / "secret").string() + ": cannot be read: Permission denied");
}

// What the build passes: the files a payload must hold, and the files it
// gets when it brings none of its own.
TEST(CollectFiles, AddsDefaultsOnlyWhereTheFolderHasNone) {
  ScratchDir scratch;
  writeFile(scratch.path / "ours" / "Uninstall.exe", "the build's");
  const DefaultFile ours{"Uninstall.exe", scratch.path / "ours" / "Uninstall.exe"};
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> folder;
    std::string expected; // the package's Uninstall.exe, empty: none
  } cases[] = {
      {"none of its own", {{"KNolva.exe", "app"}}, "the build's"},
      {"its own", {{"KNolva.exe", "app"}, {"Uninstall.exe", "own"}}, "own"},
      {"its own in other letter case", {{"uninstall.EXE", "own"}}, ""},
      {"one in a subfolder only", {{"sub/Uninstall.exe", "deep"}}, "the build's"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    ScratchDir folder;
    for (const auto& [name, bytes] : row.folder)
      writeFile(folder.path / name, bytes);
    std::vector<PackFile> files;
    std::string error;
    ASSERT_TRUE(collectFiles(folder.path, files, error, {ours})) << error;
    EXPECT_TRUE(holdsRootFile(files, "Uninstall.exe"));
    // The lookup ignores case but wants the whole name: "UNINSTALL.exe" is found and "Uninstall"
    // is not.
    EXPECT_TRUE(holdsRootFile(files, "UNINSTALL.exe")); // as Windows finds it
    EXPECT_FALSE(holdsRootFile(files, "Uninstall"));
    std::string packed;
    // This comparison is exact, unlike holdsRootFile. A folder with "uninstall.EXE" therefore
    // leaves `packed` empty, which together with the count below shows that the default was not
    // added beside it.
    for (const PackFile& file : files)
      if (file.name == "Uninstall.exe")
        packed = readFile(file.source);
    EXPECT_EQ(packed, row.expected);
    // With "KNolva.exe" alone the list must hold 1 + 1 files; with an Uninstall.exe of its own it
    // must hold just the folder's 2.
    EXPECT_EQ(files.size(), row.folder.size() + (row.expected == "the build's" ? 1 : 0));
  }
}

TEST(CollectFiles, ListsFilesInByteOrderOfTheirNames) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path;
  // Created in an order unlike the expected one; readdir order is the
  // filesystem's.
  writeFile(dir / "Яблоко" / "x", "12345");
  writeFile(dir / "é", "");
  writeFile(dir / "b", "bb");
  writeFile(dir / "a" / "z", "z");
  writeFile(dir / "a-b", "ab");
  writeFile(dir / "Zeta", "zeta");
  writeFile(dir / ".hidden", "h");
  // Folders without files leave no trace in the list: neither "empty" nor "empty/folder" appears
  // in the expected names.
  fs::create_directories(dir / "empty" / "folder");
  fs::create_symlink("a/z", dir / "link-to-z");

  std::vector<PackFile> files;
  std::string error;
  ASSERT_TRUE(collectFiles(dir, files, error)) << error;
  std::vector<std::pair<std::string, std::uint64_t>> listed;
  for (const PackFile& file : files)
    listed.emplace_back(file.name, file.size);
  // Whole relative paths are compared, not folder by folder: "a-b" precedes "a/z" because '-' is
  // 0x2D and '/' is 0x2F. Capitals come before small letters, and non-ASCII names come last
  // because their UTF-8 bytes start at 0xC3 and above. The link is listed under its own name with
  // its target's size, 1.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {".hidden", 1}, {"Zeta", 4},      {"a-b", 2}, {"a/z", 1},
      {"b", 2},       {"link-to-z", 1}, {"é", 0},   {"Яблоко/x", 5}};
  EXPECT_EQ(listed, expected);
}

// A size gone stale between listing and reading would shift every later
// entry's data.
TEST(WritePackage, RefusesAFileThatChangedSinceItWasListed) {
  const struct {
    const char* what;
    const char* file;
    // A default-constructed view has a null data pointer, and the loop takes that as "remove the
    // file". An empty string literal would not do, since its pointer is not null and the file
    // would be emptied instead.
    std::string_view bytes;
    const char* message;
  } cases[] = {
      {"middle file grew", "b", "bb+", "grew while it was being packed"},
      {"last file grew", "c", "cc+", "grew while it was being packed"},
      {"middle file shrank", "b", "b", "shrank while it was being packed"},
      {"middle file removed", "b", {}, "cannot be read: No such file or directory"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    ScratchDir scratch;
    // Each file holds its own letter twice, so the listed size is 2: "bb+" is one byte too many
    // and "b" one too few. The last file has a row of its own because no later entry follows whose
    // data could be seen to shift.
    for (const char* name : {"a", "b", "c"})
      writeFile(scratch.path / name, std::string(2, *name));
    std::vector<PackFile> files;
    std::string error;
    ASSERT_TRUE(collectFiles(scratch.path, files, error)) << error;
    if (row.bytes.data() == nullptr)
      fs::remove(scratch.path / row.file);
    else
      writeFile(scratch.path / row.file, row.bytes);
    CompressOptions options;
    options.level = 1;
    // Accepts whatever it is given, so a failure of writePackage has to come from reading the
    // files.
    const WriteOutput discard = [](std::span<const std::uint8_t>, std::string&) { return true; };
    EXPECT_FALSE(writePackage(files, discard, options, error));
    EXPECT_EQ(error, (scratch.path / row.file).string() + ": " + row.message);
  }
}

// Every chunk of a buffer written with small chunks: its size field and
// bytes, decoded by wimlib and by our decoder.
struct Chunk {
  // The size field as read from the buffer. Equal to the plain size it means the chunk is stored
  // raw; smaller, that it is compressed.
  std::uint32_t stored = 0;
  std::string plain;
};

// Walks the layout: the header, then for each chunk a four-byte size and that many bytes. The
// number of chunks is not read from the buffer but follows from `total` and `chunkSize`, so both
// must be the values used for writing.
std::vector<Chunk> splitChunks(const std::vector<std::uint8_t>& buffer, std::uint64_t total,
                               std::uint32_t chunkSize) {
  std::vector<Chunk> chunks;
  std::size_t pos = LzmsBufferHeaderSize;
  wimlib_decompressor* wimlib = nullptr;
  EXPECT_EQ(wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, chunkSize, &wimlib), 0);
  for (std::uint64_t done = 0; done < total; done += chunkSize) {
    // Each chunk covers chunkSize plain bytes except the last, which takes the rest: with
    // 1,048,579 bytes in chunks of 131,072, eight are full and the ninth holds 3.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, total - done));
    Chunk chunk;
    chunk.stored = le32(buffer, pos);
    pos += 4;
    EXPECT_LE(chunk.stored, buffer.size() - pos);
    const std::span<const std::uint8_t> data(buffer.data() + pos, chunk.stored);
    // No flag marks a raw chunk; equality of the two sizes is the whole signal. That is why a
    // compressed chunk of the same length would be ambiguous and has to fail below.
    if (chunk.stored == size) {
      chunk.plain.assign(data.begin(), data.end());
    } else {
      EXPECT_LT(chunk.stored, size) << "a compressed chunk must be shorter than its raw form";
      std::string ours(size, '\0');
      EXPECT_TRUE(
          decompressLzmsBlock(data, {reinterpret_cast<std::uint8_t*>(ours.data()), ours.size()}));
      chunk.plain.assign(size, '\0');
      EXPECT_EQ(wimlib_decompress(data.data(), data.size(), chunk.plain.data(), size, wimlib), 0);
      EXPECT_EQ(ours, chunk.plain) << "our decoder and wimlib disagree";
    }
    pos += chunk.stored;
    chunks.push_back(chunk);
  }
  wimlib_free_decompressor(wimlib);
  // The chunks must use up the buffer exactly, so stray bytes after the last one fail too.
  EXPECT_EQ(pos, buffer.size());
  return chunks;
}

TEST(CompressLzms, StoresChunksThatDoNotShrink) {
  const struct {
    const char* what;
    std::string data;
    bool stored;
  } cases[] = {
      {"one byte", "x", true},
      {"noise", noise(3000, 1), true},
      {"text", std::string(2000, 'a') + "knpk" + std::string(2000, 'b'), false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> buffer;
    std::string error;
    CompressOptions options;
    options.level = 1;
    ASSERT_TRUE(compressLzmsData(toBytes(row.data), buffer, options, error)) << error;
    // Without a chunk size for testing, data this small is one chunk, and the header is expected
    // to carry the data's own size as the chunk size: 1 for the single byte, 4004 for the text.
    const auto header = makeLzmsBufferHeader(row.data.size(), row.data.size());
    ASSERT_TRUE(std::equal(header.begin(), header.end(), buffer.begin()));
    const std::uint32_t stored = le32(buffer, LzmsBufferHeaderSize);
    EXPECT_EQ(stored == row.data.size(), row.stored) << stored;
    EXPECT_EQ(buffer.size(), LzmsBufferHeaderSize + 4 + stored);
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(decompressBuffer(buffer, plain, error)) << error;
    EXPECT_EQ(plain, toBytes(row.data));
  }
}

TEST(CompressLzms, WritesChunksInOrderWhateverTheThreadCount) {
  // Noise takes wimlib far longer than a run of one letter, so with several
  // threads a later chunk is ready before an earlier one. Both kinds of
  // chunk occur (stored, compressed), and the last chunk is short.
  constexpr std::uint32_t ChunkSize = 128 << 10;
  std::string data;
  for (std::uint32_t i = 0; i < 4; ++i)
    data += noise(ChunkSize, i) + std::string(ChunkSize, char('a' + i));
  data += "end";
  std::vector<std::uint8_t> reference;
  for (const unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    CompressOptions options;
    options.level = 1;
    options.threads = threads;
    options.chunkSizeForTesting = ChunkSize;
    // A plain counter without a lock: the test relies on progress calls that do not overlap, and
    // each must report exactly one chunk more than the call before.
    std::uint64_t lastDone = 0;
    options.progress = [&](const CompressProgress& progress) {
      EXPECT_EQ(progress.doneChunks, lastDone + 1);
      lastDone = progress.doneChunks;
    };
    std::vector<std::uint8_t> buffer;
    std::string error;
    ASSERT_TRUE(compressLzmsData(toBytes(data), buffer, options, error)) << error;
    // The single-thread run comes first and becomes the reference, so its own comparison is
    // trivial. The runs with 2 and 5 threads are then held to the same bytes.
    if (reference.empty())
      reference = buffer;
    EXPECT_EQ(buffer, reference);
    const auto header = makeLzmsBufferHeader(data.size(), ChunkSize);
    ASSERT_TRUE(std::equal(header.begin(), header.end(), buffer.begin()));
    std::string joined;
    bool sawStored = false;
    bool sawCompressed = false;
    for (const Chunk& chunk : splitChunks(buffer, data.size(), ChunkSize)) {
      joined += chunk.plain;
      (chunk.stored == chunk.plain.size() ? sawStored : sawCompressed) = true;
    }
    EXPECT_EQ(joined, data);
    EXPECT_TRUE(sawStored && sawCompressed);
    // Rounds up: the data is 8 × 131,072 + 3 bytes, which makes 9 chunks, and progress must have
    // been reported for the short last one as well.
    EXPECT_EQ(lastDone, (data.size() + ChunkSize - 1) / ChunkSize);
  }
}

TEST(CompressLzms, StopsOnAReadOrWriteFault) {
  for (const bool failRead : {true, false}) {
    SCOPED_TRACE(failRead ? "read" : "write");
    int reads = 0;
    int writes = 0;
    // Both callbacks fill in `error` even when they succeed, so the final text proves that the
    // failing call's message is the one handed back. Just the third read fails; a fourth would
    // succeed again, so the failure has to be remembered.
    const ReadInput read = [&](std::span<std::uint8_t> into, std::string& error) {
      std::fill(into.begin(), into.end(), std::uint8_t('k'));
      error = "read fault";
      return !(failRead && ++reads == 3);
    };
    // The counter moves only in the write round, where the fourth write and those after it fail.
    // With 10,000 bytes in chunks of 1000, both faults strike before the end of the input.
    const WriteOutput write = [&](std::span<const std::uint8_t>, std::string& error) {
      error = "write fault";
      return failRead || ++writes < 4;
    };
    CompressOptions options;
    options.level = 1;
    options.threads = 2;
    options.chunkSizeForTesting = 1000;
    std::string error;
    EXPECT_FALSE(compressLzmsStream(10000, read, write, options, error));
    EXPECT_EQ(error, failRead ? "read fault" : "write fault");
  }
}

// A package built by hand from a header table and data, for containers the
// packer would never write.
std::vector<std::uint8_t> packContainer(const std::vector<std::uint8_t>& container) {
  std::vector<std::uint8_t> buffer;
  std::string error;
  CompressOptions options;
  options.level = 1;
  EXPECT_TRUE(compressLzmsData(container, buffer, options, error)) << error;
  return buffer;
}

// The sizes in the table are not compared with `data`, which lets a row promise 3 bytes and supply
// 2, or supply one byte too many.
std::vector<std::uint8_t> makeContainer(const std::vector<ContainerFile>& files,
                                        std::string_view data) {
  std::vector<std::uint8_t> container = makeContainerHeader(files);
  container.insert(container.end(), data.begin(), data.end());
  return container;
}

TEST(ReadBack, ReportsTheFirstFault) {
  // The sizes match the data: "MZ..." is 5 bytes and "abc" is 3.
  const auto good = makeContainer({{"bin/app.exe", 5}, {"readme.txt", 3}}, "MZ...abc");
  const std::vector<std::uint8_t> goodPackage = packContainer(good);
  // Changes a copy, so each row starts from the intact package and carries a single kind of
  // damage.
  const auto damaged = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
    std::vector<std::uint8_t> copy = goodPackage;
    change(copy);
    return copy;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> package;
    const char* message; // empty: no fault
  } cases[] = {
      {"intact", goodPackage, ""},
      {"empty", {}, "too short for an LZMS buffer"},
      {"wrong check byte", damaged([](auto& p) { p[6] ^= 1; }), "header is wrong"},
      {"wrong magic", damaged([](auto& p) { p[0] = 'K'; }), "header is wrong"},
      {"cut short", damaged([](auto& p) { p.pop_back(); }), "damaged LZMS data: chunk 1 of 1"},
      {"no chunk at all", damaged([](auto& p) { p.resize(LzmsBufferHeaderSize); }), "truncated"},
      {"not a container", packContainer(toBytes("PK\3\4 a zip file")), "not a KNPK container"},
      {"count too high", packContainer(makeContainer({{"a", 1}}, "ab")), "damaged KNPK container"},
      {"data missing", packContainer(makeContainer({{"a", 3}}, "ab")), "damaged KNPK container"},
      {"parent folder", packContainer(makeContainer({{"ok", 1}, {"a/../../b", 1}}, "xy")),
       "entry 2 of 2, \"a/../../b\": the name contains \"..\", which the setup refuses"},
      {"absolute name", packContainer(makeContainer({{"/etc/x", 0}}, "")), "begins with '/'"},
      {"drive letter", packContainer(makeContainer({{"c:x", 0}}, "")), "contains ':'"},
      {"empty name", packContainer(makeContainer({{"", 0}}, "")), "the name is empty"},
      {"NUL in a name", packContainer(makeContainer({{std::string("a\0b", 3), 0}}, "")),
       "entry 1 of 1, \"a\\x00b\": the name contains a control character"},
      {"temporary sibling", packContainer(makeContainer({{"B.new", 1}, {"b", 1}}, "xy")),
       "entry 1 of 2, \"B.new\": the name is another file's name plus \".new\""},
      {"a file then its sibling", packContainer(makeContainer({{"b", 1}, {"B.new", 1}}, "xy")), ""},
      {"sibling of another name only",
       packContainer(makeContainer({{"b", 1}, {"b.new.new", 1}, {"c.new", 1}}, "xyz")), ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> container;
    std::vector<ContainerEntry> entries;
    std::uint64_t dataOffset = 0;
    std::string error;
    // The container is checked only once decompression has succeeded, so `error` holds the message
    // of whichever stage failed first.
    const bool ok = decompressBuffer(row.package, container, error) &&
                    checkContainer(container, entries, dataOffset, error);
    EXPECT_EQ(ok, *row.message == 0) << error;
    // For the rows without a fault the message is empty, and searching for an empty string
    // succeeds at position 0; there the check above does the work.
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
    // The report has to stay on one line whatever bytes a name holds; the row with a NUL in the
    // name expects it spelled as \x00.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(ReadBack, ExtractWritesNothingForARefusedName) {
  // The good entry comes first: nothing may be written before every name
  // has passed.
  const auto container = makeContainer({{"good", 1}, {"../evil", 1}}, "ge");
  ScratchDir scratch;
  // The folder does not exist yet. From inside it "../evil" would land in the scratch folder,
  // which is why the last check looks there and not under "out".
  const fs::path dir = scratch.path / "out";
  std::string error;
  EXPECT_FALSE(extractContainer(container, dir, error));
  EXPECT_NE(error.find("\"../evil\""), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "good"));
  EXPECT_FALSE(fs::exists(scratch.path / "evil"));
}

TEST(ReadBack, ExtractRefusesAFolderThatIsNotEmpty) {
  ScratchDir scratch;
  writeFile(scratch.path / "old", "old");
  std::string error;
  // The container itself is sound, one entry with its one byte, so the file "old" is the only
  // ground for refusing.
  EXPECT_FALSE(extractContainer(makeContainer({{"new", 1}}, "n"), scratch.path, error));
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(scratch.path / "new"));
}

} // namespace

namespace {

// Takes the file over: it is closed here and must not be used afterwards. The rewind is needed as
// well because C requires a repositioning between writing to a stream and reading from it.
std::string drain(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char block[256];
  while (const std::size_t n = std::fread(block, 1, sizeof block, file))
    text.append(block, n);
  std::fclose(file);
  return text;
}

// wimlib says nothing while it works on a 64 MiB chunk: the report must
// still move, in bytes and percent, and never go back.
TEST(PackProgress, ReportsBytesAndAPercentThatMove) {
  // 3 × 67,108,864 = 201,326,592 bytes, which is the 201.3 MB (in millions of bytes) that the
  // patterns below expect.
  constexpr std::uint64_t Total = 3ull * LzmsMaxChunkSize;
  for (const ProgressStyle style :
       {ProgressStyle::Lines, ProgressStyle::Bar, ProgressStyle::None}) {
    SCOPED_TRACE(static_cast<int>(style));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      // The inner block ends this object's life before the file is drained, so whatever it writes
      // on destruction is part of the text examined, and nothing writes to the file after it is
      // closed.
      PackProgress progress(Total, 2, 100, style, out, std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // One chunk of three is done, a true share of 33.3 percent; this is where the lower bound of
      // 33 below comes from.
      progress.chunkDone({LzmsMaxChunkSize, Total, 1, 3});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string text = drain(out);
    if (style == ProgressStyle::None) {
      EXPECT_EQ(text, "");
      continue;
    }
    // The optional "~" lets a figure be marked as approximate, and the two groups capture percent
    // and megabytes. The fixed "0:00" fits because the pauses add up to about 200 ms, well under a
    // second.
    const std::regex report(
        style == ProgressStyle::Lines
            ? R"(knpk: compressing: ~?(\d+)%, ~?([\d.]+) of 201\.3 MB, 0:00 elapsed\n)"
            : R"(\rknpk: \[[#.]{30}\] ~? *(\d+)%  ~?([\d.]+) of 201\.3 MB  0:00 )");
    // Starting below zero lets a first report of 0 percent pass. Equal neighbours are allowed
    // later on; just a step back fails.
    int lastPercent = -1;
    double lastBytes = -1;
    int reports = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), report), end; it != end; ++it) {
      const int percent = std::stoi((*it)[1]);
      const double bytes = std::stod((*it)[2]);
      EXPECT_GE(percent, lastPercent);
      EXPECT_GE(bytes, lastBytes);
      lastPercent = percent;
      lastBytes = bytes;
      ++reports;
    }
    EXPECT_GE(reports, 2) << text;
    EXPECT_GE(lastPercent, 33) << text;  // the finished chunk counts
    EXPECT_LT(lastPercent, 100) << text; // the rest is not done
    if (style == ProgressStyle::Bar) {
      EXPECT_TRUE(text.ends_with("\r\033[K")) << "the bar is not cleared";
    }
  }
}

} // namespace

namespace {

// The setup and the packer share this rule; Windows compares names without
// case in every script a product ships names in.
TEST(PackageNames, ASiblingIsFoundWhateverTheCase) {
  const struct {
    std::vector<std::wstring> names;
    NameFault fault;
    // `entry` is the index of the name at fault and `other` that of the entry whose temporary file
    // would overwrite it: for "B.NEW", "b" they are 0 and 1. Where no second name is involved,
    // `other` is expected to be 0.
    std::size_t entry, other;
  } cases[] = {
      {{L"a", L"b"}, NameFault::None, 0, 0},
      {{L"B.NEW", L"b"}, NameFault::TemporaryClash, 0, 1},
      {{L"d/e.new", L"D\\E"}, NameFault::TemporaryClash, 0, 1},
      {{L"ÉTÉ.new", L"été"}, NameFault::TemporaryClash, 0, 1},
      {{L"Ÿ.new", L"ÿ"}, NameFault::TemporaryClash, 0, 1},
      {{L"ŁÓDŹ.new", L"łódź"}, NameFault::TemporaryClash, 0, 1},
      {{L"ΣΟΦΊΑ.new", L"σοφία"}, NameFault::TemporaryClash, 0, 1},
      {{L"ЁЛКА.new", L"ёлка"}, NameFault::TemporaryClash, 0, 1},
      {{L"ҐАНОК.new", L"ґанок"}, NameFault::TemporaryClash, 0, 1},
      {{L"ＷＩＤＥ.new", L"ｗｉｄｅ"}, NameFault::TemporaryClash, 0, 1},
      // The sibling written first is renamed into place before the entry of
      // that name is written: nothing is lost.
      {{L"b", L"B.NEW"}, NameFault::None, 0, 0},
      {{L"été", L"ÉTÉ.new"}, NameFault::None, 0, 0},
      // A name before and after its sibling: the later one destroys it.
      {{L"b", L"b.new", L"B"}, NameFault::TemporaryClash, 1, 2},
      {{L"b", L"b.new.new"}, NameFault::None, 0, 0},
      {{L"b", L"c.new"}, NameFault::None, 0, 0},
      {{L"ok", L"a\u0001"}, NameFault::ControlCharacter, 1, 0},
      {{L"ok", std::wstring(L"a\0b", 3)}, NameFault::ControlCharacter, 1, 0},
      {{L"..", L"x"}, NameFault::DotDot, 0, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.names.back()));
    const PackageNameFault found = findPackageNameFault(std::span<const std::wstring>(row.names));
    EXPECT_EQ(found.fault, row.fault);
    EXPECT_EQ(found.entry, row.entry);
    EXPECT_EQ(found.other, row.other);
  }
}

} // namespace
