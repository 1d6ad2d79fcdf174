// The documentation against the tree: docs/configuration.md's table of keys
// names every key of the sample configuration and only keys the service
// reads, its options are those of --help, and every link between the pages
// reaches its file and heading.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/config.h"
#include "platform/micro/service.h"
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

namespace ts = testsupport;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Reference() { return ReadFile(ts::SourceRoot() / "docs/configuration.md"); }

// The text from the heading that starts with `heading` to the next heading of
// its level or above.
std::string Section(const std::string& text, const std::string& heading) {
  const size_t at = text.find("\n" + heading);
  if (at == std::string::npos) return "";
  const size_t end = text.find("\n## ", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Every `name` in the first column of the section's key table.
std::set<std::string> TableKeys(const std::string& section) {
  std::set<std::string> keys;
  std::istringstream lines(section);
  const std::regex name("`([A-Za-z]+)`");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string first = line.substr(0, line.find(" |", 2));
    for (std::sregex_iterator m(first.begin(), first.end(), name), end; m != end; ++m) keys.insert((*m)[1]);
  }
  return keys;
}

std::set<std::string> Options(const std::string& text) {
  std::set<std::string> out;
  const std::regex option("--([a-z_]+)");
  for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m) out.insert((*m)[1]);
  return out;
}

TEST(ConfigurationReference, TheKeyTableNamesWhatTheServiceReads) {
  const std::set<std::string> keys = TableKeys(Section(Reference(), "## The configuration file"));
  ASSERT_FALSE(keys.empty()) << "no key table in docs/configuration.md";
  const boost::json::value sample = boost::json::parse(ReadFile(ts::SourceRoot() / "conf/kelmoadmin.json.example"));
  for (const auto& member : sample.as_object()) {
    EXPECT_TRUE(keys.count(std::string(member.key()))) << member.key() << " of the sample is not in the table";
  }
  // A key the service reads refuses a value of the wrong type, naming it; one
  // it does not know is passed over.
  for (const std::string& key : keys) {
    const Result<config::Config> got = config::DecodeConfig("{\"" + key + "\": true}");
    ASSERT_FALSE(got.ok()) << key << " of the table is not read";
    EXPECT_NE(got.error().find("\"" + key), std::string::npos) << got.error();
  }
}

TEST(ConfigurationReference, TheOptionsAreThoseOfTheHelpText) {
  const std::set<std::string> documented = Options(Section(Reference(), "## Command-line options"));
  EXPECT_EQ(documented, Options(platform::micro::FlagUsage()));
}

// The anchor a heading gets: lower case, spaces as hyphens, other marks
// dropped.
std::string Anchor(const std::string& heading) {
  std::string out;
  for (char c : heading) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') {
      out += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      out += '-';
    }
  }
  return out;
}

std::set<std::string> Anchors(const std::string& text) {
  std::set<std::string> out;
  std::istringstream lines(text);
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("```") != std::string::npos) fenced = !fenced;
    if (fenced || line.rfind("#", 0) != 0) continue;
    out.insert(Anchor(line.substr(line.find_first_not_of('#') + 1)));
  }
  return out;
}

// README.md and docs/*.md.
std::vector<std::filesystem::path> Pages() {
  const std::filesystem::path root = ts::SourceRoot();
  std::vector<std::filesystem::path> pages = {root / "README.md"};
  for (const auto& e : std::filesystem::directory_iterator(root / "docs")) {
    if (e.path().extension() == ".md") pages.push_back(e.path());
  }
  return pages;
}

TEST(DocumentationLinks, ReachTheirFilesAndHeadings) {
  namespace fs = std::filesystem;
  const std::vector<fs::path> pages = Pages();
  const std::regex link(R"(\]\(([^)#:]*)(#[^)]*)?\))");
  size_t links = 0;
  for (const fs::path& page : pages) {
    const std::string text = ReadFile(page);
    for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m, ++links) {
      const std::string file = (*m)[1], anchor = (*m)[2];
      const fs::path target = file.empty() ? page : (page.parent_path() / file).lexically_normal();
      SCOPED_TRACE(page.filename().string() + ": " + m->str());
      ASSERT_TRUE(fs::exists(target));
      if (!anchor.empty()) {
        EXPECT_TRUE(Anchors(ReadFile(target)).count(anchor.substr(1)));
      }
    }
  }
  EXPECT_GT(links, 0u);
}

// A file of the tree that a page names in backticks (a script, a benchmark, a
// source) is there; patterns and the files an installation makes are not.
TEST(DocumentationLinks, NamedFilesOfTheTreeExist) {
  namespace fs = std::filesystem;
  const std::set<std::string> made = {"conf/kelmoadmin.json", "conf/tar_name_mysql.sql"};
  const std::regex named("`((?:scripts|bench|tests|src|conf|service)/[^` <>*]*)`");
  for (const fs::path& page : Pages()) {
    const std::string text = ReadFile(page);
    for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
      const std::string path = (*m)[1];
      if (made.count(path)) continue;
      EXPECT_TRUE(fs::exists(ts::SourceRoot() / path)) << page.filename().string() << " names " << path;
    }
  }
}

}  // namespace
}  // namespace kelmoadmin
