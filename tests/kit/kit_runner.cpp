// The check kit's runner, started by check.cmd: installs, updates and
// removes k-nolva on this account, captures its pages, and runs every test
// group that needs no Linux host, each from a clean footprint of ours; one
// JUnit report and one summary line at the end.
//   kit_runner [--only GROUP,GROUP] [--groups FILE] [--results FOLDER]
//              [--no-road] [--no-pictures] [--no-groups]
// Exit code: 0 when nothing failed, 1 when something did, 2 when it refused
// to start (k-nolva is installed on this account) or was used wrongly.
#include "capture.h"
#include "footprint.h"
#include "kit.h"

#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

constexpr DWORD GroupTimeoutMs = 45 * 60 * 1000;

struct Options {
  std::vector<std::wstring> only;
  std::wstring groupsFile, results;
  bool road = true, pictures = true, groups = true;
};

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::wstringstream stream(text);
  for (std::wstring part; std::getline(stream, part, separator);)
    parts.push_back(part);
  return parts;
}

bool parseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--only" && hasValue)
      options.only = split(argv[++i], L',');
    else if (arg == L"--groups" && hasValue)
      options.groupsFile = argv[++i];
    else if (arg == L"--results" && hasValue)
      options.results = argv[++i];
    else if (arg == L"--no-road")
      options.road = false;
    else if (arg == L"--no-pictures")
      options.pictures = false;
    else if (arg == L"--no-groups")
      options.groups = false;
    else
      return false;
  }
  return true;
}

std::string readText(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::wstring& path, const std::string& text) {
  std::ofstream(path.c_str(), std::ios::binary) << text;
}

void addEnvironment(Environment& environment, const std::wstring& assignments) {
  for (const std::wstring& assignment : split(assignments, L';'))
    if (const std::size_t equals = assignment.find(L'='); equals != std::wstring::npos)
      environment[assignment.substr(0, equals)] = assignment.substr(equals + 1);
}

// Lines of TAB-separated fields: "version V", "next-version V",
// "env NAME=VALUE;...", "group NAME PROGRAM FILTER [NAME=VALUE;...]".
KitPlan readPlan(const std::wstring& path) {
  KitPlan plan;
  std::istringstream lines(readText(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::vector<std::wstring> fields = split(wide(line), L'\t');
    if (fields.size() == 2 && fields[0] == L"version")
      plan.version = fields[1];
    else if (fields.size() == 2 && fields[0] == L"next-version")
      plan.nextVersion = fields[1];
    else if (fields.size() == 2 && fields[0] == L"env")
      addEnvironment(plan.environment, fields[1]);
    else if (fields.size() >= 4 && fields[0] == L"group") {
      Group group{fields[1], fields[2], fields[3], {}};
      if (fields.size() > 4)
        addEnvironment(group.environment, fields[4]);
      plan.groups.push_back(std::move(group));
    }
  }
  return plan;
}

std::wstring folderOfThisProgram() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring exe = longPath(std::wstring(path, length));
  return exe.substr(0, exe.rfind(L'\\'));
}

// A folder of the kit's own in the user's temp folder, long-named: the
// groups' temp folders go there, on the drive and in the place the user's
// temp folder is (the uninstaller takes another road when it is elsewhere).
std::wstring scratchFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = longPath(std::wstring(temp, length));
  if (!folder.empty() && folder.back() != L'\\')
    folder += L'\\';
  return folder + L"k-nolva-check-" + std::to_wstring(GetCurrentProcessId());
}

bool wanted(const Options& options, const std::wstring& group) {
  if (!options.groups)
    return false;
  if (options.only.empty())
    return true;
  for (const std::wstring& name : options.only)
    if (name == group)
      return true;
  return false;
}

// The environment of one group: the kit's for all, the group's own, and a
// temp folder of the kit's, so the tests' scratch folders go with it.
Environment groupEnvironment(const KitPlan& plan, const Group& group, const KitFolders& folders,
                             const std::wstring& temp) {
  Environment environment;
  for (const Environment* part : {&plan.environment, &group.environment})
    for (const auto& [name, value] : *part)
      environment[name] = expand(value, folders);
  environment[L"TEMP"] = environment[L"TMP"] = temp;
  return environment;
}

struct Report {
  Counts counts;
  std::string suites;
  std::vector<KitCase> kitCases; // the kit's own findings about the groups

  void addKitSuite(const char* name, const std::vector<KitCase>& cases) {
    counts += countKitCases(cases);
    suites += kitSuite(name, cases);
  }
};

// A program of the kit's bin folder, or one named by its whole path.
std::wstring programPath(const Group& group, const KitFolders& folders) {
  const std::wstring program = expand(group.program, folders);
  return program.find(L':') != std::wstring::npos ? program : folders.bin + L"\\" + program;
}

KitCase groupFault(const Group& group, const std::string& what) {
  return {utf8(group.name), Outcome::Failed, what};
}

// Runs one group from a clean footprint and adds its cases to the report.
void runGroup(const KitPlan& plan, const Group& group, const KitFolders& folders,
              const AccountAtStart& start, Report& report) {
  for (const std::wstring& piece : cleanFootprint(start))
    report.kitCases.push_back(
        groupFault(group, "before the group, could not take away " + utf8(piece)));
  const std::wstring temp = folders.work + L"\\temp-" + group.name;
  removeTree(temp);
  (void)CreateDirectoryW(temp.c_str(), nullptr);
  const std::wstring xml = folders.results + L"\\groups\\" + group.name + L".xml";
  const std::wstring log = folders.results + L"\\groups\\" + group.name + L".log";
  (void)DeleteFileW(xml.c_str());
  const auto began = std::chrono::steady_clock::now();
  const Finished finished = runInJob(
      quoted(programPath(group, folders)) + L" " + quoted(L"--gtest_filter=" + group.filter) +
          L" " + quoted(L"--gtest_output=xml:" + xml),
      groupEnvironment(plan, group, folders, temp), log, GroupTimeoutMs);
  const std::string text = readText(xml);
  const Counts counts = countCases(text);
  report.counts += counts;
  report.suites += suitesOf(text, utf8(group.name));
  if (!finished.started)
    report.kitCases.push_back(groupFault(group, "could not start " + utf8(group.program)));
  else if (finished.timedOut)
    report.kitCases.push_back(groupFault(group, "did not end within 45 minutes; see its log"));
  else if (text.empty())
    report.kitCases.push_back(groupFault(group, "wrote no report (exit code " +
                                                    std::to_string(finished.exitCode) +
                                                    "); see its log"));
  else if (finished.exitCode != 0 && counts.failed == 0)
    report.kitCases.push_back(groupFault(group, "exit code " + std::to_string(finished.exitCode) +
                                                    " with no failed test; see its log"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  say(L"  " + group.name + L": " + wide(summaryLine(counts)) + L" (" +
      std::to_wstring(static_cast<int>(seconds)) + L" s)");
}

bool refuseWhenInstalled() {
  const std::vector<std::wstring> pieces = installedPieces();
  if (pieces.empty())
    return false;
  say(L"k-nolva is installed on this account, so the check does not start:");
  for (const std::wstring& piece : pieces)
    say(L"  " + piece);
  say(L"Nothing was changed. Remove k-nolva (Settings > Apps), or run the check on another "
      L"account or machine.");
  return true;
}

// Clears what an earlier run of the kit wrote there, and nothing else.
void prepareResults(const KitFolders& folders) {
  (void)CreateDirectoryW(folders.results.c_str(), nullptr);
  removeTree(folders.results + L"\\groups");
  WIN32_FIND_DATAW found;
  for (const wchar_t* pattern : {L"*.png", L"road-*.log", L"check-results.xml"}) {
    UniqueFind find(FindFirstFileW((folders.results + L"\\" + pattern).c_str(), &found));
    for (bool more = find.valid(); more; more = FindNextFileW(find.get(), &found))
      (void)DeleteFileW((folders.results + L"\\" + found.cFileName).c_str());
  }
  (void)CreateDirectoryW((folders.results + L"\\groups").c_str(), nullptr);
  (void)CreateDirectoryW(folders.work.c_str(), nullptr);
}

int runKit(const Options& options, const KitFolders& folders) {
  KitPlan plan =
      readPlan(options.groupsFile.empty() ? folders.bin + L"\\groups.txt" : options.groupsFile);
  say(L"This check installs, updates and removes k-nolva for the current user, in this "
      L"account's own folders and registry, and takes away what it made when it ends.");
  if (refuseWhenInstalled())
    return 2;
  // Said once; the tests that draw windows skip themselves with the reason.
  const std::wstring noDesktop = whyNoDesktop();
  if (!noDesktop.empty()) {
    say(L"No desktop to draw on: " + noDesktop +
        L". What draws windows is reported skipped, with this reason.");
    plan.environment[L"KNOLVA_NO_DESKTOP"] = noDesktop;
  }
  prepareResults(folders);
  const AccountAtStart start = recordAccount();
  Report report;
  if (options.road)
    report.addKitSuite("kit/road", runRoad(plan, folders, noDesktop));
  if (options.pictures) {
    (void)cleanFootprint(start);
    report.addKitSuite("kit/pictures", takePictures(folders, noDesktop));
  }
  say(L"Test groups:");
  for (const Group& group : plan.groups)
    if (wanted(options, group.name))
      runGroup(plan, group, folders, start, report);
  for (const std::wstring& piece : cleanFootprint(start))
    report.kitCases.push_back({"the end", Outcome::Failed, "could not take away " + utf8(piece)});
  report.addKitSuite("kit/groups", report.kitCases);
  removeTree(folders.work);
  const std::wstring xml = folders.results + L"\\check-results.xml";
  writeText(xml, junitDocument(report.counts, report.suites));
  say(L"Report: " + xml);
  say(wide(summaryLine(report.counts)));
  return report.counts.failed == 0 ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    say(L"usage: check.cmd [--only GROUP,GROUP] [--groups FILE] [--results FOLDER] [--no-road] "
        L"[--no-pictures] [--no-groups]");
    return 2;
  }
  // Links and pictures go through COM.
  ComApartment apartment;
  KitFolders folders;
  folders.bin = folderOfThisProgram();
  folders.kit = folders.bin.substr(0, folders.bin.rfind(L'\\'));
  folders.results =
      options.results.empty() ? folders.kit + L"\\results" : longPath(options.results);
  folders.work = scratchFolder();
  return runKit(options, folders);
}
