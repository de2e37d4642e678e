// The loop that puts files in place (src/install/write_loop.h), the one the
// setup runs, over an in-memory volume and writers ahead whose pace each row
// scripts: how far the window admits, what a failure while writers are
// ahead takes back, a ".new" that was there before, a volume that the
// writers ahead fill.
#include "common/new_sibling.h"
#include "install/write_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The Windows errors the volume gives.
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t FileExists = 80;
constexpr std::uint32_t DiskFull = 112;

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::size_t Everything = std::numeric_limits<std::size_t>::max();

struct Content {
  std::uint64_t size = 0;
  std::wstring tag; // what it holds: "old", "stale", "new 3" (file 3's bytes)
  bool operator==(const Content&) const = default;
};

void PrintTo(const Content& content, std::ostream* out) {
  *out << content.size << " bytes, ";
  for (const wchar_t c : content.tag)
    *out << static_cast<char>(c);
}

// Files by name, on a volume of `capacity` bytes.
struct Volume {
  std::map<std::wstring, Content> files;
  std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max();
  std::set<std::wstring> held;    // targets another program holds: renames over them are refused
  std::set<std::wstring> refused; // names that cannot be created

  std::uint64_t used() const {
    std::uint64_t sum = 0;
    for (const auto& [name, content] : files)
      sum += content.size;
    return sum;
  }

  // CreateFileW and the write: `replace` is CREATE_ALWAYS, else CREATE_NEW.
  // A write that does not fit leaves nothing.
  std::uint32_t create(const std::wstring& name, const Content& content, bool replace) {
    if (refused.contains(name))
      return AccessDenied;
    if (files.contains(name) && !replace)
      return FileExists;
    files.erase(name);
    if (used() + content.size > capacity)
      return DiskFull;
    files[name] = content;
    return 0;
  }

  std::uint32_t rename(const std::wstring& from, const std::wstring& to) {
    if (held.contains(to))
      return AccessDenied;
    files[to] = files[from];
    files.erase(from);
    return 0;
  }
};

// How the writers ahead keep pace, as a row scripts it: wherever the loop
// meets them, they have written every admitted file of the `lead` files from
// the one whose turn it is on, and are writing `busy` more (one each, so no
// more than `ahead`). The loop waiting for a file they are writing lets
// them end it; so does stopping them.
struct Pace {
  unsigned ahead = 0; // writers ahead of the calling thread; 0: none
  std::size_t lead = 0;
  std::size_t busy = 0;
};

// The loop's operations on the volume, with the writers ahead played out
// one step at a time by the model's own claims. Records the loop's calls:
// R3 renamed what was written ahead for file 3, H3 wrote it here, F3 took
// the failure of its write ahead, B3 took back its ".new" written ahead; a
// "!" when the call failed.
class ScriptedWrites {
public:
  ScriptedWrites(const std::vector<PlannedFile>& plan, Volume& volume, Pace pace)
      : plan_(plan), volume_(volume), pace_(pace), errors_(plan.size()), running_(pace.ahead > 0) {
    claims_.stages.assign(plan.size(), Stage::Waiting);
  }

  void admit(std::size_t i) {
    EXPECT_EQ(i, admitted_) << "admitted out of order";
    ++admitted_;
  }
  void committed(std::size_t i) {
    EXPECT_EQ(i, turn_) << "in place out of order";
    if (i == throwAtCommitted)
      throw std::runtime_error("the caller's step failed");
    ++turn_;
  }
  std::uint32_t writeHere(std::size_t i) {
    EXPECT_LT(i, admitted_) << "written before it was admitted";
    std::uint32_t error = volume_.create(sibling(i), content(i), true);
    if (error == 0)
      error = volume_.rename(sibling(i), target(i));
    if (error != 0)
      volume_.files.erase(sibling(i));
    return note(L"H", i, error);
  }
  std::uint32_t renameWrittenAhead(std::size_t i) {
    EXPECT_TRUE(writtenAhead.erase(i)) << "renamed a .new no writer ahead wrote: " << i;
    const std::uint32_t error = volume_.rename(sibling(i), target(i));
    if (error != 0)
      volume_.files.erase(sibling(i));
    return note(L"R", i, error);
  }
  std::uint32_t aheadError(std::size_t i) { return note(L"F", i, errors_[i]); }
  void takeBack(std::size_t i) {
    EXPECT_TRUE(writtenAhead.erase(i)) << "took back a .new no writer ahead wrote: " << i;
    volume_.files.erase(sibling(i));
    note(L"B", i, 0);
  }

  template <class F> void withClaims(F&& f) {
    f(claims_);
    keepPace();
  }
  template <class P, class F> void awaitClaims(P&& p, F&& f) {
    keepPace();
    while (!p(std::as_const(claims_)) && !busy_.empty())
      finishOne();
    admittedAtTurn.push_back(claims_.admitted);
    ASSERT_TRUE(p(std::as_const(claims_))) << "the loop would wait for ever";
    f(claims_);
  }
  void joinWriters() {
    while (!busy_.empty())
      finishOne();
    running_ = false;
  }
  bool writersAhead() const { return running_; }

  std::size_t throwAtCommitted = Everything;
  std::vector<std::wstring> log;
  std::vector<std::size_t> admittedAtTurn; // claims.admitted at each turn
  std::set<std::size_t> writtenAhead;      // ".new" siblings the writers wrote, open

private:
  std::wstring target(std::size_t i) const {
    return plan_[i].targetKey.empty() ? L"F" + std::to_wstring(i) : plan_[i].targetKey;
  }
  std::wstring sibling(std::size_t i) const { return newSibling(target(i)); }
  Content content(std::size_t i) const { return {plan_[i].size, L"new " + std::to_wstring(i)}; }

  std::uint32_t note(const wchar_t* call, std::size_t i, std::uint32_t error) {
    log.push_back(call + std::to_wstring(i) + (error != 0 ? L"!" : L""));
    return error;
  }

  // A writer ahead ends the write it has been busy with longest, as
  // ordered_writes.cpp's writers do: a ".new" it creates is its own, one
  // that is there is left for its turn.
  void finishOne() {
    const std::size_t i = busy_.front();
    busy_.pop_front();
    EXPECT_LT(i, admitted_) << "written ahead before it was admitted";
    errors_[i] = volume_.create(sibling(i), content(i), false);
    AheadResult result = AheadResult::Failed;
    if (errors_[i] == 0)
      result = AheadResult::Written;
    else if (errors_[i] == FileExists)
      result = AheadResult::SiblingThere;
    if (result == AheadResult::Written)
      writtenAhead.insert(i);
    noteWrittenAhead(claims_, i, result);
  }

  bool claimOne() {
    const std::optional<std::size_t> i = claimAhead(claims_);
    if (i)
      busy_.push_back(*i);
    return i.has_value();
  }

  void keepPace() {
    if (!running_)
      return;
    const std::size_t end = pace_.lead == Everything ? Everything : turn_ + pace_.lead;
    while (!busy_.empty() && busy_.front() < end)
      finishOne();
    while (claims_.nextToClaim < end && claimOne())
      finishOne();
    while (busy_.size() < std::min<std::size_t>(pace_.busy, pace_.ahead) && claimOne()) {
    }
  }

  const std::vector<PlannedFile>& plan_;
  Volume& volume_;
  Pace pace_;
  Claims claims_;
  std::vector<std::uint32_t> errors_;
  std::deque<std::size_t> busy_;
  std::size_t admitted_ = 0;
  std::size_t turn_ = 0;
  bool running_;
};

PlannedFile file(const std::wstring& name, std::uint64_t size = MiB) {
  return {size, name, newSibling(name)};
}

std::vector<PlannedFile> files(std::size_t count, std::uint64_t size) {
  std::vector<PlannedFile> all;
  for (std::size_t i = 0; i < count; ++i)
    all.push_back(file(L"F" + std::to_wstring(i), size));
  return all;
}

// Files F0, F1, ... of these sizes in MiB.
std::vector<PlannedFile> sized(std::initializer_list<std::uint64_t> mebibytes) {
  std::vector<PlannedFile> all;
  for (const std::uint64_t size : mebibytes)
    all.push_back(file(L"F" + std::to_wstring(all.size()), size * MiB));
  return all;
}

// How many files are admitted when file `next` is the next to be put in
// place, the loop run with nobody writing ahead.
std::size_t admittedAt(const std::vector<PlannedFile>& plan, std::size_t next) {
  Volume volume;
  ScriptedWrites writes(plan, volume, {});
  const WriteOutcome outcome = placeFilesInOrder(plan, writes);
  EXPECT_EQ(outcome.placed, plan.size());
  return writes.admittedAtTurn.at(next);
}

struct WindowCase {
  const char* what;
  std::vector<PlannedFile> plan;
  std::size_t next;
  std::size_t admitted;
};

TEST(AheadWindow, AdmitsByCountBytesAndSharedNames) {
  const WindowCase cases[] = {
      {"64 files ahead at the start", files(100, 1), 0, 64},
      {"the window moves with the renames", files(100, 1), 10, 74},
      {"up to the last file", files(100, 1), 50, 100},
      {"no more bytes ahead than the window", files(10, 10 * MiB), 0, 7},
      {"bytes freed by the renames", files(10, 10 * MiB), 2, 9},
      {"up to exactly the window's bytes",
       {file(L"A", 1), file(L"B", 32 * MiB), file(L"C", 32 * MiB), file(L"D", 1)},
       0,
       3},
      {"the next file's bytes are not ahead", sized({1, 40, 20, 10, 1}), 0, 3},
      {"... and leave with the rename before it", sized({1, 40, 20, 10, 1}), 1, 5},
      {"the next file whatever its size", {file(L"A", 100 * MiB), file(L"B", 30 * MiB)}, 0, 2},
      {"a file larger than the window waits to be next",
       {file(L"A", 1), file(L"B", 100 * MiB), file(L"C", 1)},
       0,
       1},
      {"... and goes when it is", {file(L"A", 1), file(L"B", 100 * MiB), file(L"C", 1)}, 1, 3},
      {"a target the window holds waits", {file(L"A"), file(L"B"), file(L"A"), file(L"C")}, 0, 2},
      {"... until the earlier one is in place",
       {file(L"A"), file(L"B"), file(L"A"), file(L"C")},
       1,
       4},
      {"a target that is a pending file's sibling", {file(L"A"), file(L"A.new")}, 0, 1},
      {"a sibling that is a pending file's target", {file(L"A.new"), file(L"A")}, 0, 1},
      {"nobody writing ahead: names not compared",
       {PlannedFile{1, L"", L""}, PlannedFile{1, L"", L""}},
       0,
       2},
  };
  for (const WindowCase& c : cases)
    EXPECT_EQ(admittedAt(c.plan, c.next), c.admitted) << c.what;
}

// The volume before the install: the old version of every target, of the
// same size, and `free` bytes more.
Volume update(const std::vector<PlannedFile>& plan,
              std::uint64_t free = std::numeric_limits<std::uint32_t>::max()) {
  Volume volume;
  for (const PlannedFile& f : plan)
    volume.files[f.targetKey] = {f.size, L"old"};
  volume.capacity = volume.used() + free;
  return volume;
}

// ... with a ".new" of an earlier run beside `name`, taking none of `free`.
Volume withStale(Volume volume, const std::wstring& name, std::uint64_t size = MiB) {
  volume.files[newSibling(name)] = {size, L"stale"};
  volume.capacity += size;
  return volume;
}

Volume withHeld(Volume volume, const std::wstring& name) {
  volume.held.insert(name);
  return volume;
}

Volume withRefused(Volume volume, const std::wstring& name) {
  volume.refused.insert(name);
  return volume;
}

struct LoopCase {
  const char* what;
  std::vector<PlannedFile> plan;
  Volume volume;
  Pace pace;
  std::vector<std::wstring> log;
  std::size_t placed;
  std::uint32_t error;
  std::vector<std::wstring> newLeft; // the ".new" files on the volume after the loop
};

// What a file-by-file install leaves after putting `placed` files in place:
// each of those holds its new bytes (the later of two with one target), the
// others are as they were.
std::map<std::wstring, Content> targetsAfter(const LoopCase& c) {
  std::map<std::wstring, Content> left;
  for (const auto& [name, content] : c.volume.files)
    if (!name.ends_with(NewSiblingSuffix))
      left[name] = content;
  for (std::size_t i = 0; i < c.placed; ++i)
    left[c.plan[i].targetKey] = {c.plan[i].size, L"new " + std::to_wstring(i)};
  return left;
}

TEST(WriteLoop, PlaysOutTheWritersAheadFailuresAndTheVolume) {
  const Pace none{0, 0, 0};
  const Pace allAhead{3, Everything, 0};
  const std::vector<PlannedFile> six = files(6, MiB);
  const std::vector<PlannedFile> updateFills = sized({10, 10, 10, 1, 1, 1});
  const std::vector<PlannedFile> staleFills = sized({1, 10, 5, 5});
  const LoopCase cases[] = {
      {"written ahead, renamed in order",
       six,
       update(six),
       allAhead,
       {L"R0", L"R1", L"R2", L"R3", L"R4", L"R5"},
       6,
       0,
       {}},
      {"nobody ahead: written here in order",
       six,
       update(six),
       none,
       {L"H0", L"H1", L"H2", L"H3", L"H4", L"H5"},
       6,
       0,
       {}},
      {"writers ahead that never keep up: each file written at its turn",
       six,
       update(six),
       {1, 0, 0},
       {L"H0", L"H1", L"H2", L"H3", L"H4", L"H5"},
       6,
       0,
       {}},
      {"a rename refused while later files are written ahead: they are taken back, the file "
       "tried once more in package order",
       six,
       withHeld(update(six), L"F2"),
       allAhead,
       {L"R0", L"R1", L"R2!", L"B3", L"B4", L"B5", L"H2!"},
       2,
       AccessDenied,
       {}},
      {"a failure while later files are still being written: they end, and are taken back",
       six,
       withHeld(update(six), L"F2"),
       {3, 0, 3},
       {L"R0", L"R1", L"R2!", L"B3", L"B4", L"H2!"},
       2,
       AccessDenied,
       {}},
      {"a write ahead refused: its failure at its turn, then once more in package order",
       six,
       withRefused(update(six), L"F3.new"),
       allAhead,
       {L"R0", L"R1", L"R2", L"F3!", L"B4", L"B5", L"H3!"},
       3,
       AccessDenied,
       {}},
      {"a .new of an earlier run: left for its turn, replaced there",
       six,
       withStale(update(six), L"F4"),
       allAhead,
       {L"R0", L"R1", L"R2", L"R3", L"H4", L"R5"},
       6,
       0,
       {}},
      {"a .new of an earlier run after a failure: not the writers' to take back",
       six,
       withStale(withHeld(update(six), L"F2"), L"F4"),
       allAhead,
       {L"R0", L"R1", L"R2!", L"B3", L"B5", L"H2!"},
       2,
       AccessDenied,
       {L"F4.new"}},
      {"one writer: a failure is final at once",
       six,
       withHeld(update(six), L"F2"),
       none,
       {L"H0", L"H1", L"H2!"},
       2,
       AccessDenied,
       {}},
      {"the writers ahead fill the volume mid-window: what they wrote goes, and package order "
       "has room",
       updateFills,
       update(updateFills, 12 * MiB),
       allAhead,
       {L"R0", L"F1!", L"B3", L"B4", L"H1", L"H2", L"H3", L"H4", L"H5"},
       6,
       0,
       {}},
      {"the writers ahead fill the volume before a .new of an earlier run has its turn",
       staleFills,
       withStale(update(staleFills, 12 * MiB), L"F1"),
       allAhead,
       {L"R0", L"H1!", L"B2", L"B3", L"H1", L"H2", L"H3"},
       4,
       0,
       {}},
      {"no room even in package order: the disk is full",
       sized({10, 1, 1}),
       update(sized({10, 1, 1}), 5 * MiB),
       allAhead,
       {L"F0!", L"B1", L"B2", L"H0!"},
       0,
       DiskFull,
       {}},
      {"two entries with one target: the later written ahead once the earlier is in place",
       {file(L"A"), file(L"B"), file(L"A")},
       update({file(L"A"), file(L"B")}),
       allAhead,
       {L"R0", L"R1", L"R2"},
       3,
       0,
       {}},
  };
  for (const LoopCase& c : cases) {
    Volume volume = c.volume;
    ScriptedWrites writes(c.plan, volume, c.pace);
    const WriteOutcome outcome = placeFilesInOrder(c.plan, writes);
    EXPECT_EQ(writes.log, c.log) << c.what;
    EXPECT_EQ(outcome.placed, c.placed) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_TRUE(writes.writtenAhead.empty()) << c.what << ": a .new written ahead left open";
    std::map<std::wstring, Content> expected = targetsAfter(c);
    for (const std::wstring& name : c.newLeft)
      expected[name] = c.volume.files.at(name);
    EXPECT_EQ(volume.files, expected) << c.what;
  }
}

// However the loop ends, even by an exception from the caller's step, the
// writers ahead stop and what they wrote past the files in place goes.
TEST(WriteLoop, AnExceptionLeavesNoWriterAheadNorWhatTheyWrote) {
  const std::vector<PlannedFile> six = files(6, MiB);
  Volume volume = update(six);
  ScriptedWrites writes(six, volume, {3, Everything, 0});
  writes.throwAtCommitted = 1;
  EXPECT_THROW((void)placeFilesInOrder(six, writes), std::runtime_error);
  EXPECT_FALSE(writes.writersAhead());
  EXPECT_EQ(writes.log, (std::vector<std::wstring>{L"R0", L"R1", L"B2", L"B3", L"B4", L"B5"}));
  EXPECT_TRUE(writes.writtenAhead.empty());
  for (const auto& [name, content] : volume.files)
    EXPECT_FALSE(name.ends_with(NewSiblingSuffix)) << "left: " << name;
}

} // namespace
