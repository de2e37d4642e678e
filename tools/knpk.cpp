// knpk: makes, lists, checks and unpacks the setup's packages.
#include "pack_progress.h"
#include "pack_stamp.h"
#include "packer.h"

#include "package/lzms.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char Usage[] = R"(Usage:
  knpk pack [OPTIONS] DIR OUT   pack every file under DIR into the package OUT
  knpk list FILE                list the entries of a package with their sizes
  knpk verify FILE              decompress and check a package as the setup does
  knpk extract FILE DIR         write a package's files under DIR (new or empty)
  knpk decompress IN OUT        decode any buffer-mode LZMS buffer into OUT
  knpk COMMAND --help           show what one command does
  knpk --help                   show this text

A package is a KNPK container (entry names relative to the install folder,
'/' separators, sizes, then the data) compressed as a Windows Compression API
LZMS buffer. Decoding always uses the setup's own LZMS decoder.

Exit status: 0 on success, 1 on any fault (reported on stderr), 2 on bad usage.
)";

// Printed with fputs, so the % signs need no doubling. The limits and defaults in this prose are
// typed by hand and must be changed together with the constants they describe, such as
// MaxCompressionLevel.
constexpr char PackHelp[] = R"(Usage: knpk pack [OPTIONS] DIR OUT

Packs every file under DIR into the package OUT.

Entries are sorted by the byte order of their UTF-8 paths; file times, owners
and permissions are not stored, so the same files give the same package on
any machine. Only regular files are stored: empty folders cannot be
represented and are left out. Hidden files are packed like any other. A
symlink to a regular file inside DIR is followed and stored as a copy under
the link's name; symlinks to folders, symlinks leading outside DIR or
nowhere, fifos, sockets and devices are refused, as are files that cannot be
read, names the setup refuses (containing ':', "..", or a control character;
a name that is the name of a file packed after it plus ".new", the temporary
file the setup writes that file through), names Windows cannot create
(\ < > " | ? *, a trailing dot or space, device names such as CON or NUL),
names that differ only in case, and a DIR with no files. OUT must not lie
inside DIR. OUT is written through a temporary file in its folder and only
replaced once complete.

Options:
  --require NAME       refuse DIR unless a file NAME lies at its root (letter
                       case aside, as Windows finds it); may be repeated
  --default NAME=FILE  when DIR's root has no file NAME, pack FILE under that
                       name; a DIR that brings its own NAME keeps it
  --skip-unchanged     leave OUT as it is when it was made, with this option,
                       from the same names and bytes at the same level by the
                       same knpk, and has not changed since; keeps a
                       fingerprint of all that in OUT.sources
  --level N            wimlib's LZMS level, 1 to 1000 (default 100); see below
  --threads N          compress on N threads (default: one per core, as far
                       as the chunks and three quarters of the memory go)
  --quiet              print nothing but errors
  --help               show this text

Speed, size and memory. Chunks of 64 MiB are compressed in parallel, one per
thread. The default level compresses about 2.5 MB/s per thread on
executables; above about 60 wimlib's parameters stop growing, so 100 is as
fast as 50 and packs a little smaller. Lower levels, measured against 100:
  level 20: 1.7x faster, 8% larger    (30 MB of Windows DLLs)
  level  1: 2.5x faster, 81% larger   (154 MB of the application)
            5x faster, 96% larger     (30 MB of Windows DLLs)
Each thread needs about 11 times its chunk in memory, whatever the level:
705 MiB for a full 64 MiB chunk (577 MiB of it wimlib's compressor), so a
package of 128 MiB or more needs about 1.4 GB on two threads; --threads 1
halves that.
Progress goes to stderr: a bar on a terminal, a line every 5 seconds
otherwise. Bytes are counted when a chunk is done; in between they are an
estimate from the speed so far, marked with '~'.
)";

constexpr char ListHelp[] = R"(Usage: knpk list FILE

Lists every entry of the package FILE with its size in bytes, in container
order, then the total. Fails, naming the first fault, on a package the setup
would refuse.
)";

constexpr char VerifyHelp[] = R"(Usage: knpk verify FILE

Decompresses the package FILE with the setup's own decoder and checks the
container as the setup does (its structure, then every name). Prints OK and
the file count, or the first fault.
)";

constexpr char ExtractHelp[] = R"(Usage: knpk extract FILE DIR

Writes the files of the package FILE under DIR, which must be new or empty.
Nothing is written unless the whole package passes the checks of verify.
)";

constexpr char DecompressHelp[] = R"(Usage: knpk decompress IN OUT

Decodes any Compression API LZMS buffer IN (not only packages) into OUT with
the setup's own decoder. OUT is replaced whole or not at all.
)";

// Returns the exit status, so a caller can report and leave in one statement. The message is
// passed as an argument and not as the format, so a '%' in a path prints as it is.
int fault(const std::string& message) {
  std::fprintf(stderr, "knpk: %s\n", message.c_str());
  return 1;
}

// Status 2 lets a script tell a wrong call from a package that could not be made or read.
int usage(const std::string& message) {
  std::fprintf(stderr, "knpk: %s\nRun 'knpk --help' for usage.\n", message.c_str());
  return 2;
}

bool isHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// Digits only, so signs, spaces and hex are refused. The cap of four characters keeps std::stoul
// from throwing on huge numbers, but it also means that a `high` above 9999 could not be reached.
// "0100" passes as 100, "00100" does not. `value` is overwritten even when the range test fails.
bool parseNumber(const std::string& text, unsigned low, unsigned high, unsigned& value) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = static_cast<unsigned>(std::stoul(text));
  return value >= low && value <= high;
}

struct PackArguments {
  CompressOptions options;
  std::vector<std::string> required;
  std::vector<DefaultFile> defaults;
  bool skipUnchanged = false;
  bool quiet = false;
  // DIR and OUT in that order; parsePackArguments makes sure there are exactly two.
  std::vector<std::string> paths;
};

// Reads pack's options; 0 when they are good, else the exit code.
int parsePackArguments(const std::vector<std::string>& args, PackArguments& parsed) {
  // Counted by index because an option may take the following argument as its value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quiet") {
      parsed.quiet = true;
      continue;
    }
    if (arg == "--skip-unchanged") {
      parsed.skipUnchanged = true;
      continue;
    }
    // A lone "-" counts as a path. "--" does not end the options but is refused as unknown, so a
    // folder whose name starts with '-' has to be given as "./-name".
    if (!arg.starts_with("--") || arg == "--") {
      if (arg.starts_with("-") && arg != "-")
        return usage("unknown option " + arg);
      parsed.paths.push_back(arg);
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    std::string name = arg;
    std::string value;
    // Splits at the first '=' only: "--default=a.ini=b.ini" gives the name "--default" and the
    // value "a.ini=b.ini", which is split again below. A flag with a value, such as "--quiet=1",
    // ends up as an unknown option.
    if (const auto equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (name == "--level" || name == "--threads" || name == "--require" ||
               name == "--default") {
      if (i + 1 == args.size())
        return usage(name + " needs a value");
      // Steps past the value so that the loop does not read it as an argument of its own. It is
      // taken as it stands, even when it looks like an option.
      value = args[++i];
    }
    if (name == "--level") {
      if (!parseNumber(value, 1, MaxCompressionLevel, parsed.options.level))
        return usage("--level takes a number from 1 to " + std::to_string(MaxCompressionLevel));
    } else if (name == "--threads") {
      // 0 is refused because compressionThreads reads it as a request to choose the number itself.
      if (!parseNumber(value, 1, 1024, parsed.options.threads))
        return usage("--threads takes a number from 1 to 1024");
    } else if (name == "--require") {
      // holdsRootFile looks only at names without '/', so a requirement with one could never be
      // met.
      if (value.empty() || value.find('/') != std::string::npos)
        return usage("--require takes a file name at the folder's root");
      parsed.required.push_back(value);
    } else if (name == "--default") {
      // The first '=' ends NAME, so FILE may contain more of them: "a.ini=x=y" packs the file
      // "x=y" as "a.ini". Either side being empty is refused; a '/' is refused in NAME alone.
      const auto equals = value.find('=');
      if (equals == 0 || equals == std::string::npos || equals + 1 == value.size() ||
          value.substr(0, equals).find('/') != std::string::npos)
        return usage("--default takes NAME=FILE, NAME a file name at the folder's root");
      parsed.defaults.push_back({value.substr(0, equals), value.substr(equals + 1)});
    } else {
      return usage("unknown option " + arg);
    }
  }
  // Counted after the loop, so options may stand before, between or after the two paths.
  if (parsed.paths.size() != 2)
    return usage("pack takes a folder and an output file");
  return 0;
}

// Everything that can be refused cheaply is refused first: the file list, the required names and
// the place of OUT. Then comes the chance to skip the work, and only after that the compression,
// which is the slow part. The fingerprint is written last.
int pack(const std::vector<std::string>& args) {
  PackArguments parsed;
  if (const int code = parsePackArguments(args, parsed); code != 0)
    return code;
  const fs::path dir = parsed.paths[0];
  const fs::path out = parsed.paths[1];

  std::vector<PackFile> files;
  std::string error;
  if (!collectFiles(dir, files, error, parsed.defaults))
    return fault(error);
  // Defaults are already in the list, so an empty DIR is accepted when a --default supplies a
  // file.
  if (files.empty())
    return fault(dir.string() + ": holds no files; a package needs at least one");
  // A file added by --default satisfies --require as well.
  for (const std::string& name : parsed.required)
    if (!holdsRootFile(files, name))
      return fault(dir.string() + ": has no " + name +
                   " at its root, and the package must hold it");
  // The next run would pack the previous package.
  std::error_code ec;
  // OUT need not exist yet, so its folder is resolved instead, and weakly_canonical accepts
  // missing parts at the end. The path is made absolute first because a bare "out.knpk" has an
  // empty parent path.
  const fs::path outFolder = fs::weakly_canonical(fs::absolute(out, ec).parent_path(), ec);
  const fs::path root = fs::canonical(dir, ec);
  const fs::path relative = outFolder.lexically_relative(root);
  // Unlike the symlink test of the folder walk, "." counts as inside here: with DIR /a and OUT
  // /a/x.knpk the relative path is ".", and OUT would lie among the files to pack.
  if (!ec && !relative.empty() && *relative.begin() != "..")
    return fault(out.string() + ": lies inside " + dir.string() + "; write the package elsewhere");

  // Appended to the full name, so "app.knpk" gets "app.knpk.sources" beside it. As OUT lies
  // outside DIR, the fingerprint is not packed either.
  const fs::path stampPath = out.string() + ".sources";
  std::string stamp;
  if (parsed.skipUnchanged) {
    if (!packStamp(files, parsed.options.level, stamp, error))
      return fault(error);
    // The fingerprint has two halves, one for the sources and the level, one for OUT as it is now.
    // A change to either makes the comparison fail and the package is made anew.
    if (readStamp(stampPath) == stamp + outputStamp(out)) {
      if (!parsed.quiet)
        std::printf("%s: unchanged, %zu files\n", out.c_str(), files.size());
      return 0;
    }
    // A stale fingerprint must never vouch for a new package.
    fs::remove(stampPath, ec);
  }

  // Size of the container before compression. It sets the thread count and the scale of the
  // progress, and it is the base of the percentage printed at the end.
  const std::uint64_t total = containerSize(files);
  // The thread count comes from the function that compressLzmsStream also asks, with the same
  // options. The terminal test is made on stderr, where the progress goes, so redirecting stdout
  // does not affect it. --quiet wins over both styles.
  PackProgress progress(total, compressionThreads(total, parsed.options), parsed.options.level,
                        parsed.quiet              ? ProgressStyle::None
                        : ::isatty(STDERR_FILENO) ? ProgressStyle::Bar
                                                  : ProgressStyle::Lines);
  // The callback holds a reference, so `progress` has to outlive the compression. It runs on the
  // worker threads, but one call at a time, since a worker reports only while it is its turn to
  // write.
  parsed.options.progress = [&](const CompressProgress& done) { progress.chunkDone(done); };

  std::uint64_t written = 0;
  const bool ok = writeFileAtomically(
      out,
      [&](const WriteOutput& write, std::string& writeError) {
        // Wraps the writer to count the packed bytes on their way to the file. A plain integer is
        // enough because the chunk workers write strictly in turn. Bytes are counted before the
        // write is known to succeed, which does no harm, as the count is used only after success.
        const WriteOutput counted = [&](std::span<const std::uint8_t> bytes, std::string& e) {
          written += bytes.size();
          return write(bytes, e);
        };
        return writePackage(files, counted, parsed.options, writeError);
      },
      error);
  // Ends the progress before the outcome is looked at, so that an error message on the same stream
  // comes after it.
  progress.finish();
  if (!ok)
    return fault(error);
  // OUT must already be in place, since the second half describes the new file. If this write
  // fails, the exit status is 1 although the package itself is complete.
  if (parsed.skipUnchanged && !writeStamp(stampPath, stamp + outputStamp(out), error))
    return fault(error);
  // With 200,000,000 bytes in the container and 50,000,000 written, the line ends in 25.0%.
  if (!parsed.quiet)
    std::printf(
        "%s: %zu files, %llu bytes in the container, %llu bytes packed (%.1f%%), level %u\n",
        out.c_str(), files.size(), static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(written),
        100.0 * static_cast<double>(written) / static_cast<double>(total), parsed.options.level);
  return 0;
}

// Reads and decodes a package; with `entries` listing a valid container.
bool openPackage(const fs::path& path, std::vector<std::uint8_t>& container,
                 std::vector<ContainerEntry>& entries, std::string& error) {
  std::vector<std::uint8_t> packed;
  if (!readWholeFile(path, packed, error))
    return false;
  std::uint64_t dataOffset = 0;
  // The container is checked only once decoding has succeeded; both report through `error`.
  if (decompressBuffer(packed, container, error) &&
      checkContainer(container, entries, dataOffset, error))
    return true;
  // Decoding and checking are given bytes and not the path, so it is put in front of their
  // messages here.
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
  // The total is at least as large as any one size, so its digits set the column: sizes 5 and 1200
  // add up to 1205, and all are printed four wide.
  const int width = static_cast<int>(std::to_string(total).size());
  for (const ContainerEntry& entry : entries)
    std::printf("%*llu  %s\n", width, static_cast<unsigned long long>(entry.size),
                printableName(entry.name).c_str());
  std::printf("%*llu  total in %zu files\n", width, static_cast<unsigned long long>(total),
              entries.size());
  return 0;
}

// All the checking happens in openPackage. The size printed is that of the decoded container, not
// of the file.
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
  // The order carries the promise of the help text: the || stops at the first failure, so
  // extractContainer runs only on a package that has passed every check.
  if (!openPackage(path, container, entries, error) || !extractContainer(container, dir, error))
    return fault(error);
  std::printf("%s: %zu files written under %s\n", path.c_str(), entries.size(), dir.c_str());
  return 0;
}

// Does not call checkContainer, so the contents may be anything. The input is read and decoded
// completely in memory before OUT is opened, so a damaged buffer leaves an existing OUT alone.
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
  std::printf("%s: %zu bytes written, decoded from %zu bytes of %s\n", out.c_str(), plain.size(),
              packed.size(), in.c_str());
  return 0;
}

struct Command {
  const char* name;
  const char* help;
  std::size_t operands; // 0: parses its own arguments
  // Completes the sentence "NAME takes ..." when the operand count is wrong.
  const char* operandText;
};
// A new command needs a branch in main as well as a row here: with 0 operands it would run pack,
// and a name that no branch matches falls through to decompress.
constexpr Command Commands[] = {
    {"pack", PackHelp, 0, ""},
    {"list", ListHelp, 1, "one file"},
    {"verify", VerifyHelp, 1, "one file"},
    {"extract", ExtractHelp, 2, "a package and a folder"},
    {"decompress", DecompressHelp, 2, "two paths"},
};

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    return usage("no command given");
  const std::string& name = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (isHelp(name) || name == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& candidate : Commands)
    if (name == candidate.name)
      command = &candidate;
  if (!command)
    return usage("unknown command " + name);
  // Help wins wherever it stands after the command, before operands are counted or files touched:
  // "knpk extract a b --help" writes nothing. A file really named "-h" has to be given as "./-h".
  for (const std::string& arg : rest)
    if (isHelp(arg)) {
      std::fputs(command->help, stdout);
      return 0;
    }
  if (command->operands == 0)
    return pack(rest);
  // The calls below index `rest` without further tests and rely on this count.
  if (rest.size() != command->operands)
    return usage(name + " takes " + command->operandText);
  if (name == "list")
    return list(rest[0]);
  if (name == "verify")
    return verify(rest[0]);
  if (name == "extract")
    return extract(rest[0], rest[1]);
  return decompress(rest[0], rest[1]);
}
