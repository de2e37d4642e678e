// The check kit's runner: what its parts share.
#pragma once

#include "common/unique_handles.h"
#include "junit.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// Environment changes for a program the kit starts: NAME -> value
// (an empty value removes NAME). "%KIT%" in a value is the kit's folder.
using Environment = std::map<std::wstring, std::wstring>;

// One test group: a GoogleTest program of the kit run with one filter.
struct Group {
  std::wstring name, program, filter;
  Environment environment;
};

// What the kit's groups file (bin\groups.txt) says.
struct KitPlan {
  std::wstring version, nextVersion; // the two setups'
  Environment environment;           // for every group
  std::vector<Group> groups;
};

struct KitFolders {
  std::wstring kit;     // the folder of check.cmd
  std::wstring bin;     // kit\bin
  std::wstring results; // the report, the groups' own reports and the pictures
  std::wstring work;    // scratch in the user's temp folder, removed at the end
};

// A program run to its end (or `timeoutMs`) in a job of its own, whose
// every process is ended with it: nothing it started outlives it.
struct Finished {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
};
[[nodiscard]] Finished runInJob(const std::wstring& commandLine, const Environment& changes,
                                const std::wstring& output, DWORD timeoutMs);

// A program started in a job that ends every process of it when the owner
// goes; for the pictures and the road, which wait for windows and files.
struct StartedJob {
  UniqueHandle job, process;
  DWORD processId = 0;
};
[[nodiscard]] StartedJob startInJob(const std::wstring& commandLine);

[[nodiscard]] std::wstring expand(const std::wstring& value, const KitFolders& folders);
[[nodiscard]] std::string utf8(const std::wstring& text);
[[nodiscard]] std::wstring wide(const std::string& text);
[[nodiscard]] std::wstring quoted(const std::wstring& path);
void say(const std::wstring& line);

// The kit's own checks, each a case of the report. `noDesktop` says why no
// window can be drawn here (empty when one can).
[[nodiscard]] std::vector<KitCase> runRoad(const KitPlan& plan, const KitFolders& folders,
                                           const std::wstring& noDesktop);
// Each picture skipped, with the reason, when `noDesktop` says why none can be drawn.
[[nodiscard]] std::vector<KitCase> takePictures(const KitFolders& folders,
                                                const std::wstring& noDesktop);
