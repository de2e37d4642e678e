#include "junit.h"

namespace {

// The text of one <testcase> element: its start tag and, unless it closes
// itself, its body.
struct Element {
  std::string_view startTag, body;
};

std::vector<Element> testCases(std::string_view report) {
  std::vector<Element> cases;
  for (std::size_t at = report.find("<testcase "); at != std::string_view::npos;
       at = report.find("<testcase ", at + 1)) {
    const std::size_t tagEnd = report.find('>', at);
    if (tagEnd == std::string_view::npos)
      break;
    Element element{report.substr(at, tagEnd + 1 - at), {}};
    if (report[tagEnd - 1] != '/') {
      const std::size_t close = report.find("</testcase>", tagEnd);
      element.body =
          report.substr(tagEnd + 1, close == std::string_view::npos ? std::string_view::npos
                                                                    : close - tagEnd - 1);
    }
    cases.push_back(element);
  }
  return cases;
}

} // namespace

Counts countCases(std::string_view report) {
  Counts counts;
  for (const Element& element : testCases(report)) {
    if (element.body.find("<failure") != std::string_view::npos)
      ++counts.failed;
    else if (element.startTag.find("result=\"skipped\"") != std::string_view::npos ||
             element.startTag.find("status=\"notrun\"") != std::string_view::npos ||
             element.body.find("<skipped") != std::string_view::npos)
      ++counts.skipped;
    else
      ++counts.passed;
  }
  return counts;
}

std::string suitesOf(std::string_view report, std::string_view group) {
  std::string out;
  for (std::size_t at = report.find("<testsuite "); at != std::string_view::npos;
       at = report.find("<testsuite ", at + 1)) {
    const std::size_t end = report.find("</testsuite>", at);
    if (end == std::string_view::npos)
      break;
    std::string suite(report.substr(at, end + 12 - at));
    const std::string name = "name=\"";
    const std::size_t nameAt = suite.find(name);
    if (nameAt != std::string::npos)
      suite.insert(nameAt + name.size(), std::string(group) + "/");
    out += "  " + suite + "\n";
  }
  return out;
}

Counts countKitCases(const std::vector<KitCase>& cases) {
  Counts counts;
  for (const KitCase& kitCase : cases) {
    counts.passed += kitCase.outcome == Outcome::Passed;
    counts.failed += kitCase.outcome == Outcome::Failed;
    counts.skipped += kitCase.outcome == Outcome::Skipped;
  }
  return counts;
}

std::string kitSuite(std::string_view name, const std::vector<KitCase>& cases) {
  const Counts counts = countKitCases(cases);
  std::string out = "  <testsuite name=\"" + xmlEscape(name) + "\" tests=\"" +
                    std::to_string(cases.size()) + "\" failures=\"" +
                    std::to_string(counts.failed) + "\" skipped=\"" +
                    std::to_string(counts.skipped) + "\" errors=\"0\">\n";
  for (const KitCase& kitCase : cases) {
    out += "    <testcase name=\"" + xmlEscape(kitCase.name) + "\" classname=\"" + xmlEscape(name) +
           "\" time=\"" + std::to_string(kitCase.seconds) + "\"";
    if (kitCase.outcome == Outcome::Passed) {
      out += "/>\n";
      continue;
    }
    const char* tag = kitCase.outcome == Outcome::Failed ? "failure" : "skipped";
    out += ">\n      <" + std::string(tag) + " message=\"" + xmlEscape(kitCase.message) +
           "\"/>\n    </testcase>\n";
  }
  return out + "  </testsuite>\n";
}

std::string junitDocument(const Counts& counts, std::string_view suites) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"k-nolva check kit\" "
         "tests=\"" +
         std::to_string(counts.passed + counts.failed + counts.skipped) + "\" failures=\"" +
         std::to_string(counts.failed) + "\" skipped=\"" + std::to_string(counts.skipped) +
         "\" errors=\"0\">\n" + std::string(suites) + "</testsuites>\n";
}

std::string summaryLine(const Counts& counts) {
  return std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) + " failed, " +
         std::to_string(counts.skipped) + " skipped";
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\n':
      out += "&#10;";
      break;
    default:
      // Other control characters are not allowed in XML 1.0 at all.
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r')
        out += c;
    }
  }
  return out;
}
