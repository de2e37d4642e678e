// The uninstaller's decisions that are not the removal order, as tables in
// this process: the exit code of the run the user started; an install Local
// AppData no longer leads to.
#include "uninstall/entry_backup.h"
#include "uninstall/self_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The run the user started passes on its copy's success only when nothing
// is left: a copy killed from outside may end with any code, 0 included.
TEST(UninstallDecisions, TheFirstRunTrustsItsCopyOnlyWhenNothingIsLeft) {
  const struct {
    std::uint32_t copyCode;
    bool anythingInstalled;
    std::uint32_t expected;
  } rows[] = {
      {0, false, 0}, {0, true, 1},           {1, false, 1},  {1, true, 1},  {2, true, 2},
      {2, false, 2}, {0xC000013A, false, 1}, {137, true, 1}, {3, false, 1}, {0xFFFFFFFF, true, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.copyCode) + (row.anythingInstalled ? ", something left" : ""));
    EXPECT_EQ(firstRunExitCode(row.copyCode, row.anythingInstalled), row.expected);
  }
}

// Whether an install is somewhere Local AppData no longer leads to, from the
// folder the known folder gives, the folder the entry names, and which of
// them are there.
TEST(UninstallDecisions, AnInstallElsewhereIsOnlyOneTheKnownFolderDoesNotHold) {
  const std::wstring known = L"C:\\users\\u\\AppData\\Local\\Programs\\k-nolva";
  const std::wstring moved = L"D:\\profiles\\u\\AppData\\Local\\Programs\\k-nolva";
  const struct {
    const char* what;
    bool knownThere;
    std::wstring entry;
    bool entryThere;
    bool elsewhere;
  } rows[] = {
      {"the entry names the moved folder, which holds the install", false, moved, true, true},
      {"the moved folder is gone too: nothing of ours is left there", false, moved, false, false},
      {"the known folder holds an install: it is the one removed", true, moved, true, false},
      {"the entry names the known folder", false, known, true, false},
      {"the same folder in other case, with a trailing backslash", false,
       L"c:\\USERS\\u\\appdata\\local\\programs\\K-NOLVA\\", true, false},
      {"no InstallLocation", false, L"", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(isInstalledElsewhere(known, row.knownThere, row.entry, row.entryThere),
              row.elsewhere);
  }
}

} // namespace
