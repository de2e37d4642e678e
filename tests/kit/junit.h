// The kit's one report: GoogleTest's XML reports of the groups and the kit's
// own cases, merged into one JUnit file, and the counts of its last line.
// Portable C++ over text, so its table test runs natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  Counts& operator+=(const Counts& more) {
    passed += more.passed, failed += more.failed, skipped += more.skipped;
    return *this;
  }
};

// The test cases of a GoogleTest XML report: failed when a case holds a
// <failure>, skipped when GoogleTest skipped it or did not run it, passed
// otherwise.
[[nodiscard]] Counts countCases(std::string_view report);

// The report's <testsuite> elements, each name prefixed by "GROUP/" so that
// one suite run by two groups stays two; empty when it has none.
[[nodiscard]] std::string suitesOf(std::string_view report, std::string_view group);

// One case of the kit's own, as JUnit writes it.
enum class Outcome { Passed, Failed, Skipped };
struct KitCase {
  std::string name;
  Outcome outcome = Outcome::Passed;
  std::string message; // why it failed or was skipped (UTF-8)
  double seconds = 0;
};
[[nodiscard]] Counts countKitCases(const std::vector<KitCase>& cases);
[[nodiscard]] std::string kitSuite(std::string_view name, const std::vector<KitCase>& cases);

// The whole file around the suites, with the totals in its root.
[[nodiscard]] std::string junitDocument(const Counts& counts, std::string_view suites);

// "N passed, N failed, N skipped".
[[nodiscard]] std::string summaryLine(const Counts& counts);

[[nodiscard]] std::string xmlEscape(std::string_view text);
