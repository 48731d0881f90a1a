// brelvan fit and brelvan lag under hostile texts, paths and targets, one row a case: bytes that
// are not UTF-8 in a line, a file name, a window or a pair; outputs that would replace an input or
// each other; targets that cannot be written; windows whose file names collide; pair paths
// through a symbolic link; names with line breaks in the CSVs. Each row runs the built program in
// a fresh directory and checks its status, the one stderr line that names the cause, the files
// that must be left as they were or never appear, and that no temporary file stays behind and
// every JSON line parses (nlohmann refuses invalid UTF-8).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/support/tempdir.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::map<std::string, std::string> files;                 // written before the run
  std::vector<std::pair<std::string, std::string>> links;   // link, target
  std::vector<std::string> args;                            // after the program
  int status;
  std::string said;                       // a line of stderr holds it ("" when none must)
  std::vector<std::string> unchanged;     // of files
  std::vector<std::string> absent;        // after the run
  std::string json;                       // "-" for standard output, a file, or ""
  std::vector<std::pair<std::string, std::string>> holds;  // file, text it must contain
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kSeries = noisy_ramp(40);
const std::string kOther = noisy_ramp(36);
const std::string kTwoWindows = "name,from,to\nearly,0,30\nlate,8,39\n";
const std::string kFew = "1 1\n2 2\n";  // refused if read: fewer than 4 points

const Case kCases[] = {
    // Texts that are not UTF-8 reach the JSON as U+FFFD, a quoted line shows them as \xNN.
    {"ADataLineOfBytesThatAreNotUtf8IsQuotedEscaped",
     {{"bad.txt", "1 1\n2 2\n\xFF\xFE 3\n4 4\n5 5\n"}},
     {},
     {"fit", "bad.txt", "--bootstrap", "0", "--json", "out.json"},
     2,
     "line 3 of bad.txt has no time: \"\\xFF\\xFE\" in column 1 is not a number",
     {"bad.txt"},
     {},
     "out.json",
     {{"out.json", "\\\"\\\\xFF\\\\xFE\\\""}}},
    {"ASeriesFileNameThatIsNotUtf8",
     {{"s\xFF.txt", kSeries}},
     {},
     {"fit", "s\xFF.txt", "--bootstrap", "0", "--json", "-"},
     0,
     "",
     {},
     {},
     "-",
     {}},
    {"AWindowNameThatIsNotUtf8",
     {{"s.txt", kSeries}, {"w.csv", "name,from,to\nw\xFE,0,39\n"}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--bootstrap", "0", "--json", "-"},
     0,
     "",
     {},
     {},
     "-",
     {}},
    {"APairNameAndPathThatAreNotUtf8",
     {{"a\xFF.txt", kSeries}, {"b.txt", kOther}, {"p.csv", "name,a,b\ne\xFE,a\xFF.txt,b.txt\n"}},
     {},
     {"lag", "--pairs", "p.csv", "--bootstrap", "20", "--intervals", "none", "--json", "l.json"},
     0,
     "",
     {},
     {},
     "l.json",
     {}},

    // Outputs that would replace an input or another output.
    {"JsonOverTheSeries",
     {{"s.txt", kSeries}},
     {},
     {"fit", "s.txt", "--json", "s.txt"},
     2,
     "brelvan fit: --json s.txt would replace the series s.txt: they are the same file",
     {"s.txt"},
     {},
     "",
     {}},
    {"EstimatesOverTheSeriesByAHardLink",
     {{"s.txt", kSeries}},
     {{"h.txt", "=s.txt"}},
     {"fit", "s.txt", "--estimates", "h.txt"},
     2,
     "brelvan fit: --estimates h.txt would replace the series s.txt: they are the same file",
     {"s.txt"},
     {},
     "",
     {}},
    {"TableOverTheWindows",
     {{"s.txt", kSeries}, {"w.csv", kTwoWindows}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--table", "w.csv"},
     2,
     "brelvan fit: --table w.csv would replace the windows table w.csv: they are the same file",
     {"w.csv", "s.txt"},
     {},
     "",
     {}},
    {"LagJsonOverSeriesA",
     {{"a.txt", kSeries}, {"b.txt", kOther}},
     {},
     {"lag", "a.txt", "b.txt", "--json", "a.txt"},
     2,
     "brelvan lag: --json a.txt would replace the series A a.txt: they are the same file",
     {"a.txt", "b.txt"},
     {},
     "",
     {}},
    {"LagEstimatesOverASeriesOfThePairs",
     {{"a.txt", kSeries}, {"b.txt", kOther}, {"p.csv", "name,a,b\ne,a.txt,b.txt\n"}},
     {},
     {"lag", "--pairs", "p.csv", "--estimates", "b.txt"},
     2,
     "brelvan lag: --estimates b.txt would replace the series b b.txt of the pair 'e' (p.csv, "
     "line 2): they are the same file",
     {"b.txt", "p.csv"},
     {},
     "",
     {}},
    {"JsonAndEstimatesTheSameFile",
     {{"s.txt", kSeries}},
     {},
     {"fit", "s.txt", "--json", "x", "--estimates", "./x"},
     2,
     "brelvan fit: --json x and --estimates ./x are the same file: one would replace the other",
     {},
     {"x"},
     "",
     {}},
    {"TableAndJsonTheSameFile",
     {{"s.txt", kSeries}, {"w.csv", kTwoWindows}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--table", "x", "--json", "x"},
     2,
     "brelvan fit: --json x and --table x are the same file: one would replace the other",
     {},
     {"x"},
     "",
     {}},
    {"OutOverTheSeriesItReads",
     {{"brelvan.dat", kSeries}},
     {},
     {"fit", "brelvan.dat", "--out", "."},
     2,
     "brelvan fit: --out . (./brelvan.dat) would replace the series brelvan.dat: they are the "
     "same file",
     {"brelvan.dat"},
     {"rampout.dat"},
     "",
     {}},
    {"AWindowsFolderOverTheSeries",
     {{"d/w/result.json", kSeries}, {"w.csv", "name,from,to\nw,0,39\n"}},
     {},
     {"fit", "d/w/result.json", "--windows", "w.csv", "--bootstrap", "0", "--out", "d"},
     2,
     "brelvan fit: --out d for the window 'w' (d/w/result.json) would replace the series "
     "d/w/result.json: they are the same file",
     {"d/w/result.json"},
     {"d/w/rampout.dat"},
     "",
     {}},
    {"AWindowsFileOverAnotherWindowsMarginals",
     {{"s.txt", kSeries}, {"w.csv", "name,from,to\nx,0,39\nx-marginals,0,39\n"}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--estimator", "posterior", "--bootstrap", "0",
      "--posterior", "p.csv"},
     2,
     "brelvan fit: --posterior p.csv for the window 'x' (p-x-marginals.csv) and --posterior "
     "p.csv for the window 'x-marginals' (p-x-marginals.csv) are the same file",
     {},
     {"p-x.csv", "p-x-marginals.csv"},
     "",
     {}},

    // Targets that cannot be written, refused before anything is read.
    {"PlotIntoAMissingFolder",
     {{"s.txt", kSeries}},
     {},
     {"fit", "s.txt", "--plot", "nodir/x.png"},
     2,
     "brelvan fit: --plot: cannot write nodir/x.png: the directory nodir does not exist",
     {},
     {"nodir"},
     "",
     {}},
    {"LagJsonBelowAFile",
     {{"a.txt", kSeries}, {"b.txt", kOther}},
     {},
     {"lag", "a.txt", "b.txt", "--json", "a.txt/x.json"},
     2,
     "brelvan lag: --json: cannot write a.txt/x.json: a.txt is not a directory",
     {"a.txt"},
     {},
     "",
     {}},
    {"OutOntoAFile",
     {{"s.txt", kSeries}},
     {},
     {"fit", "s.txt", "--out", "s.txt"},
     2,
     "brelvan fit: --out: cannot make the directory s.txt: a file of that name exists",
     {"s.txt"},
     {},
     "",
     {}},

    // Windows whose file names collide are refused before any fit.
    {"WindowsWithASlashAndAnUnderscore",
     {{"s.txt", kSeries}, {"w.csv", "name,from,to\na/b,0,30\na_b,8,39\n"}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--out", "d"},
     2,
     "brelvan fit: the windows 'a/b' (line 2) and 'a_b' (line 3) of w.csv would write files of "
     "the same name a_b (--out)",
     {},
     {"d"},
     "",
     {}},
    {"WindowsWithABlankAndAnUnderscore",
     {{"s.txt", kSeries}, {"w.csv", "name,from,to\nx y,0,30\nx_y,8,39\n"}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--bootstrap", "10", "--estimates", "e.csv",
      "--plot", "figs/"},
     2,
     "brelvan fit: the windows 'x y' (line 2) and 'x_y' (line 3) of w.csv would write files of "
     "the same name x_y (--estimates)",
     {},
     {"e-x_y.csv", "figs"},
     "",
     {}},

    // A pair path through a symbolic link: link/../a.txt is data/a.txt, not the decoy beside
    // the table (which, read, would be refused for its two points).
    {"APairPathThroughASymbolicLink",
     {{"data/a.txt", kSeries}, {"data/deep/.keep", ""}, {"tables/a.txt", kFew},
      {"tables/b.txt", kOther}, {"tables/p.csv", "name,a,b\ne,link/../a.txt,b.txt\n"}},
     {{"tables/link", "../data/deep"}},
     {"lag", "--pairs", "tables/p.csv", "--bootstrap", "20", "--intervals", "none", "--json",
      "-"},
     0,
     "",
     {},
     {},
     "-",
     {{"stdout.txt", "\"file\":\"tables/link/../a.txt\",\"n\":40,"}}},

    // Line breaks in names stay inside one quoted CSV field.
    {"AWindowNameWithACarriageReturnInTheTable",
     {{"s.txt", kSeries}, {"w.csv", "name,from,to\na\rb,0,39\n"}},
     {},
     {"fit", "s.txt", "--windows", "w.csv", "--bootstrap", "0", "--table", "t.csv"},
     0,
     "",
     {},
     {},
     "",
     {{"t.csv", "\n\"a\rb\",40,"}}},
    {"AnEventNameWithALineFeedInTheEstimates",
     {{"a\nb.txt", kSeries}, {"c.txt", kOther}},
     {},
     {"lag", "a\nb.txt", "c.txt", "--bootstrap", "20", "--intervals", "none", "--estimates",
      "e.csv"},
     0,
     "",
     {},
     {},
     "",
     {{"e.csv", "\n\"c - a\nb\",1,"}}},
};

int shell(const std::string& cmd) {
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A word for the shell: in single quotes (no case holds one).
std::string word(const std::string& s) { return "'" + s + "'"; }

// The temporaries OutFile makes: the target's name and six characters of mkstemp.
bool temporary(const std::string& name) {
  static const std::regex pattern(".*\\.(json|csv|txt|png|dat|svg|pdf)\\.[A-Za-z0-9]{6}");
  return std::regex_match(name, pattern);
}

class HostileInput : public InTempDir, public ::testing::WithParamInterface<Case> {};

TEST_P(HostileInput, IsRefusedNamingTheCauseOrAnalysedWithValidJsonAndLosesNothing) {
  const Case& c = GetParam();
  for (const auto& [name, text] : c.files) {
    if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
    write_text(name, text);
  }
  for (const auto& [link, target] : c.links) {
    if (target[0] == '=')
      fs::create_hard_link(target.substr(1), link);
    else
      fs::create_directory_symlink(target, link);
  }
  std::string cmd = "BRELVAN_GNUPLOT=none BRELVAN_THREADS=2 '" BRELVAN_BINARY "'";
  for (const std::string& a : c.args) cmd += " " + word(a);
  cmd += " > stdout.txt 2> stderr.txt < /dev/null";
  EXPECT_EQ(shell(cmd), c.status) << read_file("stderr.txt");

  const std::string err = read_file("stderr.txt");
  if (!c.said.empty()) {
    bool found = false;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      found = found || line.find(c.said) != std::string::npos;
    EXPECT_TRUE(found) << "no line of stderr says: " << c.said << "\n" << err;
  }
  for (const std::string& name : c.unchanged)
    EXPECT_EQ(read_file(name), c.files.at(name)) << name << " was changed";
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(name)) << name;
  for (const auto& entry : fs::recursive_directory_iterator("."))
    EXPECT_FALSE(temporary(entry.path().filename().string())) << entry.path() << " was left";
  if (!c.json.empty()) {
    const std::vector<std::string> objects = read_lines(c.json == "-" ? "stdout.txt" : c.json);
    EXPECT_FALSE(objects.empty());
    for (const std::string& line : objects)
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  for (const auto& [name, text] : c.holds)
    EXPECT_NE(read_file(name).find(text), std::string::npos) << name << ":\n" << read_file(name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
}  // namespace brelvan::testing
