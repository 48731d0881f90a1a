// The folders as layers (docs/architecture.md): a source file may include the headers of its own
// folder and of the layers below its own, never above. The numerics cannot see the flow that
// uses them, the writers no front end, and the front ends not each other. A folder that holds
// C++ sources but has no layer here fails the test, so that a new one is placed on purpose.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// The layer of every folder of sources, from the bottom up.
const std::map<std::string, int>& layers() {
  static const std::map<std::string, int> table = {
      {"model", 0},                                          // the shared data groups
      {"console", 1},                                        // formatting, reading, files
      {"series", 2},      {"stats", 2},     {"regression", 2},  // the numerics
      {"diagnostics", 2}, {"bootstrap", 2}, {"intervals", 2}, {"posterior", 2},
      {"ages", 2},
      {"report", 3},      {"plot", 3},                       // reports, session files, figures
      {"engine", 4},                                         // the analysis as values
      {"events", 5},                                         // windows, pairs and lags
      {"results", 6},                                        // the results as JSON
      {"script", 7},      {"driver", 7},    {"python", 7},   // the front ends
  };
  return table;
}

// Folders of the checkout that hold no library: consumers of everything, or no code.
const std::set<std::string> kOutside = {"tests", "bench", "fuzz", "docs", "examples", "tools",
                                        "out"};

// Within one layer the numerics and the writers build on each other; the layers above hold one
// folder each or the front ends, which stay apart: the commands, the dialogue and the module
// meet only in what lies below them, and in the program's main.cpp, which is above them all.
bool siblings_allowed(int layer) { return layer == 2 || layer == 3; }

bool is_test_source(const std::string& name) {
  return name.size() > 9 && (name.ends_with("_test.cpp") || name.ends_with("_test.h"));
}

// Every include of another folder's header that the layers forbid, and every folder of sources
// that has no layer, as one line each: "script/output.cpp includes driver/dirlock.h".
std::vector<std::string> layer_violations(const fs::path& root) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_]+)/([^"]+)")re");
  std::vector<std::string> found;
  for (const fs::directory_entry& dir : fs::directory_iterator(root)) {
    const std::string folder = dir.path().filename().string();
    if (!dir.is_directory() || folder.starts_with(".") || folder.starts_with("build") ||
        kOutside.count(folder))
      continue;
    std::vector<fs::path> sources;
    for (const fs::directory_entry& f : fs::directory_iterator(dir.path())) {
      const std::string ext = f.path().extension().string();
      if (f.is_regular_file() && (ext == ".cpp" || ext == ".h")) sources.push_back(f.path());
    }
    if (sources.empty()) continue;
    const auto own = layers().find(folder);
    if (own == layers().end()) {
      found.push_back(folder + "/ has no layer");
      continue;
    }
    for (const fs::path& source : sources) {
      const std::string name = source.filename().string();
      if (is_test_source(name) || name == "main.cpp") continue;
      std::ifstream in(source);
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string other = m[1];
        if (other == folder) continue;
        const auto theirs = layers().find(other);
        const bool allowed =
            theirs != layers().end() &&
            (theirs->second < own->second ||
             (theirs->second == own->second && siblings_allowed(own->second)));
        if (!allowed)
          found.push_back(folder + "/" + source.filename().string() + " includes " + other + "/" +
                          m[2].str());
      }
    }
  }
  return found;
}

TEST(Layers, NoSourceIncludesAHeaderOfALayerAboveItsOwn) {
  const std::vector<std::string> found = layer_violations(BRELVAN_SOURCE_DIR);
  for (const std::string& v : found) ADD_FAILURE() << v;
  EXPECT_TRUE(found.empty());
}

using LayerCheck = brelvan::testing::InTempDir;

TEST_F(LayerCheck, FindsEveryIncludeThatBreaksTheLayersOfATree) {
  const fs::path root = dir_;
  const auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  };
  write("stats/mean.cpp", "#include \"stats/mean.h\"\n#include \"model/groups.h\"\n");
  write("stats/mean_test.cpp", "#include \"script/output.h\"\n");  // tests may
  write("intervals/noise.cpp", "  #  include \"script/output.h\"\n#include <vector>\n");
  write("diagnostics/hist.cpp", "#include \"stats/mean.h\"\n");        // a numeric sibling
  write("driver/main.cpp", "#include \"script/fit_command.h\"\n");   // the program
  write("driver/run.cpp", "#include \"script/output.h\"\n");
  write("python/_m.cpp", "#include \"driver/program.h\"\n");         // front ends apart
  write("newfolder/x.h", "#pragma once\n");
  write("docs/x.cpp", "#include \"driver/program.h\"\n");            // outside the layers
  std::vector<std::string> found = layer_violations(root);
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {"driver/run.cpp includes script/output.h",
                                             "intervals/noise.cpp includes script/output.h",
                                             "newfolder/ has no layer",
                                             "python/_m.cpp includes driver/program.h"};
  EXPECT_EQ(found, expected);
}

}  // namespace
