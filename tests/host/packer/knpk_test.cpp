// The knpk command as release engineers and the build run it.
#include "packer.h"
#include "test_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

// A small tree with what tends to break: Cyrillic and nested names, an
// empty file, a name sorting between a folder and its files, binary data.
void makeSampleTree(const fs::path& dir, bool reverse = false) {
  // '-' sorts before '/' in byte order, so data-1.txt comes ahead of everything in data/, although
  // a walk that sorts folder by folder could put it after. The listing in the round trip test
  // depends on these names and sizes.
  std::vector<std::pair<std::string, std::string>> files = {
      {"app.exe", "MZ" + noise(3000, 7) + std::string(3000, '\0')},
      {"Документы/Прочти меня.txt", "Привет\r\n"},
      {"data/deep/er/empty.bin", ""},
      {"data-1.txt", "sorts between data and data/"},
      {"data/z.txt", "zz"},
  };
  // Creating the files in the other order can change the order in which the file system hands them
  // out, which must not show in the package.
  if (reverse)
    std::reverse(files.begin(), files.end());
  for (const auto& [name, bytes] : files)
    writeFile(dir / name, bytes);
}

// Writes the tree and reads it back, so the expected value has the same form as readTree's result
// for an extracted package.
std::map<std::string, std::string> sampleTree() {
  ScratchDir scratch;
  makeSampleTree(scratch.path);
  return readTree(scratch.path);
}

// Counts newlines, so a last line without one is not counted; a result of 1 stands for a one-line
// message that is properly ended.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Knpk, PackVerifyListExtractRoundTrip) {
  ScratchDir scratch;
  const fs::path source = scratch.path / "app";
  makeSampleTree(source);
  // The empty folder and the symbolic link are added here and not in makeSampleTree. The package
  // is expected to hold 6 files: the five of the sample and the link, with no entry for the empty
  // folder.
  fs::create_directories(source / "empty-folder");
  fs::create_symlink("app.exe", source / "link.exe");
  const fs::path package = scratch.path / "app.knpk";

  const RunResult pack = runKnpk({"pack", "--level", "1", source, package});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;

  const RunResult verify = runKnpk({"verify", package});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_NE(verify.out.find("OK, 6 files"), std::string::npos) << verify.out;

  const RunResult list = runKnpk({"list", package});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Paths are in byte order, which puts the Cyrillic name last. app.exe has 2 + 3000 + 3000 = 6002
  // bytes, and the Cyrillic text 14, since its six letters take two bytes each in UTF-8 and the
  // line end two more. The link counts with the full size of its target, giving 12048 in total.
  EXPECT_EQ(list.out, " 6002  app.exe\n"
                      "   28  data-1.txt\n"
                      "    0  data/deep/er/empty.bin\n"
                      "    2  data/z.txt\n"
                      " 6002  link.exe\n"
                      "   14  Документы/Прочти меня.txt\n"
                      "12048  total in 6 files\n");

  const fs::path out = scratch.path / "out";
  const RunResult extract = runKnpk({"extract", package, out});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  std::map<std::string, std::string> expected = sampleTree();
  // A link is packed as the contents of the file it points to, so it comes out with app.exe's
  // bytes.
  expected["link.exe"] = expected["app.exe"];
  EXPECT_EQ(readTree(out), expected);
}

TEST(Knpk, SameFilesGiveTheSameBytesAnywhere) {
  ScratchDir first;
  ScratchDir second;
  makeSampleTree(first.path / "app");
  // Elsewhere, created in the other order, with other times and modes.
  makeSampleTree(second.path / "elsewhere" / "copy", true);
  for (const auto& entry : fs::recursive_directory_iterator(second.path / "elsewhere" / "copy")) {
    // The first entry is the access time, the second the modification time; both lie in the past
    // and differ from those of the first tree.
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    // Only files change their mode: a folder with 0600 loses its execute permission, and an
    // ordinary user could no longer enter it.
    if (entry.is_regular_file())
      fs::permissions(entry.path(), fs::perms(0600));
  }
  // a and b come from the same folder and show that packing is repeatable; c comes from the copy
  // and shows that path, creation order, times and modes leave no trace. The packages lie outside
  // the folders being packed, or the second run would meet the first one's output.
  const fs::path packages[] = {first.path / "a.knpk", first.path / "b.knpk",
                               second.path / "c.knpk"};
  const fs::path sources[] = {first.path / "app", first.path / "app",
                              second.path / "elsewhere" / "copy"};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(runKnpk({"pack", "--level=1", sources[i], packages[i]}).exitCode, 0);
  EXPECT_EQ(readFile(packages[0]), readFile(packages[1]));
  EXPECT_EQ(readFile(packages[0]), readFile(packages[2]));
}

TEST(Knpk, RefusalNamesTheFileAndLeavesTheOutputAlone) {
  ScratchDir scratch;
  const fs::path source = scratch.path / "app";
  makeSampleTree(source);
  // A fifo without a writer blocks whoever opens it for reading in the usual way, so the packer
  // has to look at the file type first or this test hangs.
  ASSERT_EQ(::mkfifo((source / "data" / "pipe").c_str(), 0644), 0);
  const fs::path package = scratch.path / "out" / "app.knpk";
  // An older package stands at the output path, so the test can tell a refusal that leaves it
  // alone from one that truncates or removes it.
  writeFile(package, "previous package");

  const RunResult pack = runKnpk({"pack", source, package});
  EXPECT_EQ(pack.exitCode, 1);
  EXPECT_EQ(pack.err, "knpk: " + (source / "data" / "pipe").string() +
                          ": is a fifo; only regular files can be packed\n");
  EXPECT_EQ(readFile(package), "previous package");
  // No temporary file left behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(package.parent_path()), {}), 1);
}

// A package written below its own source folder would become part of its input. The command line
// itself is well formed, hence exit code 1 and not 2.
TEST(Knpk, RefusesToPackIntoTheFolderItself) {
  ScratchDir scratch;
  makeSampleTree(scratch.path);
  const RunResult pack = runKnpk({"pack", scratch.path, scratch.path / "data" / "app.knpk"});
  EXPECT_EQ(pack.exitCode, 1);
  EXPECT_NE(pack.err.find("lies inside"), std::string::npos) << pack.err;
  EXPECT_FALSE(fs::exists(scratch.path / "data" / "app.knpk"));
}

TEST(Knpk, VerifyAndExtractReportDamage) {
  ScratchDir scratch;
  makeSampleTree(scratch.path / "app");
  const fs::path package = scratch.path / "app.knpk";
  ASSERT_EQ(runKnpk({"pack", "--level", "1", scratch.path / "app", package}).exitCode, 0);
  std::string bytes = readFile(package);
  // Cutting the last 10 bytes leaves the header whole and shortens the data of the only chunk, so
  // the error must name a chunk, counted from 1, and not the header.
  bytes.resize(bytes.size() - 10);
  writeFile(package, bytes);

  const RunResult verify = runKnpk({"verify", package});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_EQ(lineCount(verify.err), 1u) << verify.err;
  EXPECT_NE(verify.err.find(package.string() + ": damaged LZMS data: chunk 1 of 1"),
            std::string::npos)
      << verify.err;

  const RunResult extract = runKnpk({"extract", package, scratch.path / "out"});
  EXPECT_EQ(extract.exitCode, 1);
  // A failed extraction must not leave even the output folder, which could be mistaken for a
  // complete result.
  EXPECT_FALSE(fs::exists(scratch.path / "out"));
}

TEST(Knpk, DecompressTakesAnyBufferAndRefusesGarbageInOneLine) {
  ScratchDir scratch;
  const std::string plain = "not a package, just text " + std::string(500, '=');
  std::vector<std::uint8_t> buffer;
  std::string error;
  ASSERT_TRUE(compressLzmsData(toBytes(plain), buffer, {}, error)) << error;
  const std::string good(buffer.begin(), buffer.end());
  // The first 24 bytes are the header alone: it announces data, but no chunk follows. The 30 bytes
  // of the last row go further, through the chunk's 4-byte size field and 2 bytes of its data.
  const std::string headerOnly = good.substr(0, 24);

  const struct {
    const char* what;
    std::string input;
    bool ok;
  } cases[] = {
      {"a buffer", good, true},
      {"empty file", "", false},
      {"text", "hello, world\n", false},
      {"zeros", std::string(4096, '\0'), false},
      {"noise", noise(4096, 3), false},
      {"header without chunks", headerOnly, false},
      {"damaged chunk", good.substr(0, 30), false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const fs::path in = scratch.path / "in";
    const fs::path out = scratch.path / "out";
    writeFile(in, row.input);
    // The rows share one output path. Without this, the file written by the good first row would
    // still be there and fail the check that a refused input produces no output.
    fs::remove(out);
    const RunResult run = runKnpk({"decompress", in, out});
    if (row.ok) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(readFile(out), plain);
      continue;
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    // The message has to name the input file, so that a failure in a long build log can be traced
    // to it.
    EXPECT_TRUE(run.err.starts_with("knpk: " + in.string() + ": ")) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(Knpk, CommandLine) {
  ScratchDir scratch;
  makeSampleTree(scratch.path / "app");
  const std::string app = scratch.path / "app";
  const std::string out = scratch.path / "out.knpk";
  // Exit code 2 stands for a command line that cannot be understood: an unknown command or option,
  // a missing argument, or a bad value such as level 0 or a default without a name before the '='.
  // Code 1 is for a proper command that fails at its work, here on a path that does not exist.
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"list"}, 2},
      {{"extract", out}, 2},
      {{"pack", app}, 2},
      {{"pack", "--level", "0", app, out}, 2},
      {{"pack", "--level", "x", app, out}, 2},
      {{"pack", "--level"}, 2},
      {{"pack", "--fast", app, out}, 2},
      {{"pack", "--require"}, 2},
      {{"pack", "--require", "a/b", app, out}, 2},
      {{"pack", "--default", "Uninstall.exe", app, out}, 2},
      {{"pack", "--default", "=file", app, out}, 2},
      {{"pack", "--threads", "0", app, out}, 2},
      {{"pack", scratch.path / "missing", out}, 1},
      {{"list", scratch.path / "missing"}, 1},
  };
  for (const auto& row : cases) {
    // The joined arguments label the row in failure output; for the row without arguments the
    // label is empty.
    std::string shown;
    for (const std::string& arg : row.args)
      shown += arg + " ";
    SCOPED_TRACE(shown);
    const RunResult run = runKnpk(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    // Standard error must have text exactly when the run fails, so a silent failure is caught as
    // well as noise on success.
    EXPECT_EQ(run.err.empty(), row.exitCode == 0) << run.err;
  }
  // One check after the loop covers all rows, since none of them may create the package.
  EXPECT_FALSE(fs::exists(out));
}

TEST(Knpk, EveryCommandAnswersHelp) {
  // Help must win over the other arguments: some-folder is never created, and most of these
  // commands lack arguments they need, yet each run has to succeed and print its usage on standard
  // output.
  for (const char* command : {"pack", "list", "verify", "extract", "decompress"}) {
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(command) + " " + help);
      // Whatever else stands on the line.
      const RunResult run = runKnpk({command, "some-folder", help});
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(run.out.starts_with(std::string("Usage: knpk ") + command + " ")) << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(Knpk, DecompressSaysWhatItWrote) {
  ScratchDir scratch;
  std::vector<std::uint8_t> buffer;
  std::string error;
  ASSERT_TRUE(compressLzmsData(toBytes(std::string(1000, 'k')), buffer, {}, error)) << error;
  // The file holds the compressed buffer and nothing else, so buffer.size() is the input size the
  // message must report, beside the 1000 bytes decoded.
  writeFile(scratch.path / "in", std::string(buffer.begin(), buffer.end()));
  const RunResult run = runKnpk({"decompress", scratch.path / "in", scratch.path / "out"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, (scratch.path / "out").string() + ": 1000 bytes written, decoded from " +
                         std::to_string(buffer.size()) + " bytes of " +
                         (scratch.path / "in").string() + "\n");
}

// The build packs with --require and --default: a folder without the
// application is refused in one line, and a missing uninstaller is supplied.
TEST(Knpk, PackRequiresAndSuppliesRootFiles) {
  ScratchDir scratch;
  writeFile(scratch.path / "ours.exe", "the build's uninstaller");
  const std::string defaultArg = "Uninstall.exe=" + (scratch.path / "ours.exe").string();
  // `error` is the middle part of the expected message. `listed` holds the extracted names in the
  // map's byte order, each followed by a space; capitals come first there, so Uninstall.exe stands
  // ahead of knolva.EXE.
  const struct {
    const char* what;
    std::vector<std::string> files;
    const char* error; // empty: packs
    const char* listed;
  } cases[] = {
      {"no application", {"Uninstall.exe", "readme.txt"}, "has no KNolva.exe at its root", ""},
      {"application in a subfolder only", {"bin/KNolva.exe"}, "has no KNolva.exe at its root", ""},
      {"a folder named like the application",
       {"KNolva.exe/x"},
       "has no KNolva.exe at its root",
       ""},
      {"application only", {"KNolva.exe"}, "", "KNolva.exe Uninstall.exe "},
      {"both of its own", {"KNolva.exe", "Uninstall.exe"}, "", "KNolva.exe Uninstall.exe "},
      {"application in other letter case", {"knolva.EXE"}, "", "Uninstall.exe knolva.EXE "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    ScratchDir folder;
    // Each file's contents carry its own name, so the check after extraction can tell the folder's
    // files from the supplied uninstaller.
    for (const std::string& name : row.files)
      writeFile(folder.path / "app" / name, "own " + name);
    const fs::path out = folder.path / "app.knpk";
    // Uninstall.exe is both required and given a default, and the default satisfies the
    // requirement: the row with only the application packs. KNolva.exe has no default, so its
    // absence is an error. A file that differs only in letter case counts as present and keeps its
    // spelling.
    const RunResult run =
        runKnpk({"pack", "--level", "1", "--quiet", "--require", "KNolva.exe",
                 "--require=Uninstall.exe", "--default", defaultArg, folder.path / "app", out});
    if (*row.error != 0) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "knpk: " + (folder.path / "app").string() + ": " + row.error +
                             ", and the package must hold it\n");
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, ""); // --quiet
    const fs::path extracted = folder.path / "out";
    ASSERT_EQ(runKnpk({"extract", out, extracted}).exitCode, 0);
    std::string listed;
    for (const auto& [name, bytes] : readTree(extracted)) {
      listed += name + " ";
      // A name the folder had must come out with the folder's bytes; the default may fill a gap
      // but not replace a file.
      const bool own = std::find(row.files.begin(), row.files.end(), name) != row.files.end();
      EXPECT_EQ(bytes, own ? "own " + name : "the build's uninstaller") << name;
    }
    EXPECT_EQ(listed, row.listed);
  }
}

// The build runs the packer every time: an unchanged folder leaves the
// package untouched, any change (a deleted or renamed file included) makes a
// new one holding exactly the folder.
TEST(Knpk, SkipUnchangedRepacksExactlyWhenTheFolderChanged) {
  ScratchDir scratch;
  const fs::path app = scratch.path / "app";
  const fs::path out = scratch.path / "app.knpk";
  writeFile(app / "KNolva.exe", "app");
  writeFile(app / "data" / "old name.txt", "data");
  writeFile(app / "gone.txt", "to be deleted");
  const auto pack = [&] { return runKnpk({"pack", "--level", "1", "--skip-unchanged", app, out}); };
  // The lambda returns a value, so it has to use EXPECT: GoogleTest's ASSERT macros work only in
  // functions returning void.
  const auto listing = [&] {
    const RunResult list = runKnpk({"list", out});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    return list.out;
  };
  ASSERT_EQ(pack().exitCode, 0);
  // The inode number tells whether the package is still the same file. This relies on a new
  // package being written beside the old one and then moved into place: while both exist they
  // cannot share a number.
  const auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(out.c_str(), &info), 0);
    return info.st_ino;
  };
  const ino_t first = inode();

  const RunResult again = pack();
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("unchanged"), std::string::npos) << again.out;
  EXPECT_EQ(inode(), first) << "an unchanged folder must leave the package alone";

  // The steps build on each other, so their order matters: after the first, gone.txt is missing
  // from every later listing. Sizes are 3 for "app" and 4 for "data", 7 together.
  const struct {
    const char* what;
    std::function<void()> change;
    const char* listed;
  } steps[] = {
      {"a file deleted", [&] { fs::remove(app / "gone.txt"); },
       "3  KNolva.exe\n4  data/old name.txt\n7  total in 2 files\n"},
      {"a file renamed",
       [&] { fs::rename(app / "data" / "old name.txt", app / "data" / "new name.txt"); },
       "3  KNolva.exe\n4  data/new name.txt\n7  total in 2 files\n"},
      {"the package itself changed", [&] { writeFile(out, "damaged"); },
       "3  KNolva.exe\n4  data/new name.txt\n7  total in 2 files\n"},
      {"same size, other bytes", [&] { writeFile(app / "KNolva.exe", "APP"); },
       "3  KNolva.exe\n4  data/new name.txt\n7  total in 2 files\n"},
  };
  // In the last two steps the listing stays as it was, so only the new inode shows that the
  // package was made again. "APP" is as long as "app", which means comparing names and sizes would
  // not notice the change.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const ino_t before = inode();
    step.change();
    const RunResult run = pack();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(inode(), before) << "not repacked";
    EXPECT_EQ(listing(), step.listed);
  }
  const fs::path extracted = scratch.path / "out";
  ASSERT_EQ(runKnpk({"extract", out, extracted}).exitCode, 0);
  // Comparing the contents proves that the last step's new bytes reached the package, which the
  // listing cannot show.
  EXPECT_EQ(readTree(extracted), readTree(app));
}

} // namespace
