// The decisions of writing many files at once, apart from the threads and
// handles that carry them out: which file may be written ahead of its turn,
// which waits for an earlier one, whose turn it is to write a file, what is
// taken back after a failure and which folders go with it. Plain data and
// plain functions, so that they can be checked without Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// How far the writers may run ahead of the renames: in files, and in bytes
// of ".new" siblings beyond the next rename (the disk holds them beside the
// old versions until their renames).
inline constexpr std::size_t AheadFiles = 64;
inline constexpr std::uint64_t AheadBytes = 64ull << 20;

// One file as the window sees it. The keys are its target and its ".new"
// sibling as the file system compares them (two spellings of one file give
// one key); empty keys are not compared, for a run with nobody writing ahead.
struct PlannedFile {
  std::uint64_t size = 0;
  std::wstring targetKey;
  std::wstring siblingKey;
};

// Which files may be written now: those admitted. The calling thread's alone.
struct AheadWindow {
  std::vector<PlannedFile> files;
  std::size_t admitted = 0;     // files [0, admitted) are admitted
  std::uint64_t bytesAhead = 0; // of the admitted files after the next rename
  // Keys of the files admitted and not yet in place, to hold back a file
  // that would share its target or its ".new" with one of them.
  std::unordered_multiset<std::wstring> pendingKeys;
};

// Whether the first file not yet admitted may be admitted while file `next`
// is the next to be put in place: within the window by count and by bytes
// (the next file always is), and sharing no key with a pending file.
[[nodiscard]] bool mayAdmitAnother(const AheadWindow& window, std::size_t next);
// Admits that file.
void admitAnother(AheadWindow& window, std::size_t next);
// File `i`, the next, is in place: its keys are free, file i + 1 is next.
void notePlaced(AheadWindow& window, std::size_t i);

// Who has a file. Waiting: nobody (at its turn the calling thread writes it);
// Writing: a writer ahead; Written: its ".new" is written and open; Failed:
// a writer ahead could not write it; Taken: its turn has come.
enum class Stage : std::uint8_t { Waiting, Writing, Written, Failed, Taken };

// What the writers ahead and the calling thread share.
struct Claims {
  std::vector<Stage> stages;
  std::size_t nextToClaim = 0; // files [nextToClaim, admitted) wait for a writer ahead
  std::size_t admitted = 0;    // as the calling thread last published it
  bool stopping = false;
};

// Whether a writer ahead has something to do: a file to claim, or stop.
[[nodiscard]] bool writerAheadHasWork(const Claims& claims);
// The file a writer ahead writes next; none when stopping.
[[nodiscard]] std::optional<std::size_t> claimAhead(Claims& claims);

// How a write ahead ended. SiblingThere: the ".new" was there before (an
// earlier run's or another program's); the file is left for its own turn,
// which replaces it as a file-by-file install would, and until then it is not
// the writer's to replace or to take back.
enum class AheadResult : std::uint8_t { Written, SiblingThere, Failed };
void noteWrittenAhead(Claims& claims, std::size_t i, AheadResult result);

// What the calling thread does at file i's turn, once no writer ahead is
// writing it: write it itself, rename what was written ahead, or take the
// failure of the write ahead.
enum class Turn : std::uint8_t { WriteHere, Rename, Failed };
[[nodiscard]] bool beingWrittenAhead(const Claims& claims, std::size_t i);
[[nodiscard]] Turn takeTurn(Claims& claims, std::size_t i);

// Once the writers ahead have stopped: the files from `first` on whose
// ".new" they wrote (to be closed and deleted); every file from `first` on
// is then left for its turn.
[[nodiscard]] std::vector<std::size_t> takeBackFrom(Claims& claims, std::size_t first);

// The folders to make for `folder`: it and the ancestors it lacks, parents
// first, up to the first one in `made` (those this run has made or found).
[[nodiscard]] std::vector<std::wstring> foldersToMake(const std::wstring& folder,
                                                      const std::unordered_set<std::wstring>& made);

struct MadeFolder {
  std::size_t forFile; // the file whose admission made it
  std::wstring path;
};
// After file `failed` could not be written: the folders made only for files
// after it, children before parents (`made` in the order they were made).
[[nodiscard]] std::vector<std::wstring> foldersToTakeBack(const std::vector<MadeFolder>& made,
                                                          std::size_t failed);
