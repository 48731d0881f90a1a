// Every relative link of the project's pages leads somewhere: the file exists and, when the link
// names a heading (page.md#a-heading), the page has that heading. The method chapters moved out
// of the README once; a page that moves again must take its links along.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// The anchor a heading gets: lower case, letters, digits, blanks (as '-'), '-' and '_' kept,
// the rest dropped.
std::string anchor_of(const std::string& heading) {
  std::string a;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_')
      a += static_cast<char>(std::tolower(u));
    else if (c == ' ')
      a += '-';
  }
  return a;
}

std::set<std::string> anchors_of(const fs::path& page) {
  std::set<std::string> anchors;
  std::ifstream in(page);
  std::string line;
  bool fenced = false;
  while (std::getline(in, line)) {
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    const auto text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    anchors.insert(anchor_of(line.substr(text + 1)));
  }
  return anchors;
}

// The markdown pages of root: README.md and every .md below it, build folders aside.
std::vector<fs::path> pages(const fs::path& root) {
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with(".") || name.starts_with("build") || name == "out")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".md") found.push_back(it->path());
  }
  return found;
}

// Every relative link of the pages under root that leads nowhere, one line each:
// "docs/a.md: b.md#c (no such heading)".
std::vector<std::string> broken_links(const fs::path& root) {
  static const std::regex link(R"re(\]\(([^)\s]+)\))re");
  std::vector<std::string> broken;
  for (const fs::path& page : pages(root)) {
    std::ifstream in(page);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
      if (line.starts_with("```")) fenced = !fenced;
      if (fenced) continue;
      for (auto m = std::sregex_iterator(line.begin(), line.end(), link);
           m != std::sregex_iterator(); ++m) {
        const std::string target = (*m)[1];
        if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
        const auto hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path to = file.empty() ? page : page.parent_path() / file;
        const std::string where = fs::relative(page, root).string() + ": " + target;
        if (!fs::exists(to)) {
          broken.push_back(where + " (no such file)");
        } else if (hash != std::string::npos && !anchors_of(to).count(target.substr(hash + 1))) {
          broken.push_back(where + " (no such heading)");
        }
      }
    }
  }
  return broken;
}

TEST(Links, OfTheProjectsPagesLeadToAFileAndHeadingThatExist) {
  const std::vector<std::string> broken = broken_links(BRELVAN_SOURCE_DIR);
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

using LinkCheck = brelvan::testing::InTempDir;

TEST_F(LinkCheck, FindsAMissingFileAndAMissingHeading) {
  fs::create_directories(dir_ / "docs");
  std::ofstream(dir_ / "README.md") << "# Top\n[a](docs/a.md#how-far-to-trust-it) [b](docs/b.md)\n"
                                       "[web](https://example.org/x) [self](#top)\n";
  std::ofstream(dir_ / "docs" / "a.md") << "# A\n\n## How far to trust it?\n"
                                           "[up](../README.md#nowhere)\n```\n[x](inside-code.md)\n```\n";
  std::vector<std::string> broken = broken_links(dir_);
  std::sort(broken.begin(), broken.end());
  const std::vector<std::string> expected = {"README.md: docs/b.md (no such file)",
                                             "docs/a.md: ../README.md#nowhere (no such heading)"};
  EXPECT_EQ(broken, expected);
}

}  // namespace
