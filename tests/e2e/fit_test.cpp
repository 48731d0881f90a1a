// brelvan fit against the dialogue: the same choices made once through answers at the prompts
// and once through options give the same data files, byte for byte, and the JSON carries the
// numbers the result report prints.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/tempdir.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Equivalent {
  const char* name;
  const char* series;   // relative to the source tree
  const char* answers;  // relative to the source tree
  std::vector<std::string> options;
  std::set<std::string> not_compared;  // files that depend on dialogue choices fit has no option for
};

const Equivalent kCases[] = {
    // The bundled session smooths the series with a 5-point running mean before it chooses the
    // interval, and the plots it asks for write no data file.
    {"BundledExample", "examples/gisp2-yd-end.txt", "examples/gisp2-yd-end.answers",
     {"--interval", "10500", "12700", "--sd", "0.6", "--t1", "11000", "11800", "--t2", "11400",
      "12400", "--bootstrap", "400"},
     {"rampaves.dat"}},
    {"NgripWithARampOfNoiseAndAChosenBlock", "tests/data/ngrip-gi1e-d18o.txt",
     "tests/data/ngrip-gi1e-d18o.answers",
     {"--interval", "-200", "200", "--sd-ramp", "-100", "1.2", "100", "1.8", "--t1", "-60", "40",
      "--t2", "-40", "60", "--bootstrap", "300", "--block", "6"},
     {}},
    {"NileWithTheWholeSeriesAndAFixedT2", "tests/data/nile.txt", "tests/data/nile.answers",
     {"--sd", "130", "--t1", "1880", "1910", "--t2", "1899", "1899", "--bootstrap", "500"},
     {}},
};

void PrintTo(const Equivalent& c, std::ostream* os) { *os << c.name; }

int run_shell(const std::string& cmd) {
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::set<std::string> data_files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".dat") names.insert(e.path().filename().string());
  return names;
}

// The report's fixed 3-decimal form of a float the JSON carries.
std::string f3(const json& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v.get<float>()));
  return buf;
}
std::string f3d(const json& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v.get<double>());
  return buf;
}

// The numbers of a report line after each label, e.g. "t1 =".
std::vector<std::string> numbers_of(const std::string& line) {
  static const std::regex number("-?[0-9]+\\.[0-9]{3}");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), number);
       it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

// The first line of lines that starts with prefix (after the leading blanks are kept).
std::string line_with(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& l : lines)
    if (l.find(needle) != std::string::npos) return l;
  ADD_FAILURE() << "no line with " << needle;
  return "";
}

class FitEquivalence : public InTempDir, public ::testing::WithParamInterface<Equivalent> {};

TEST_P(FitEquivalence, TheCommandWritesTheSessionsFilesAndTheReportsNumbers) {
  const Equivalent& c = GetParam();
  const fs::path source(BRELVAN_SOURCE_DIR);
  const std::string name = fs::path(c.series).filename().string();
  fs::create_directories(dir_ / "session");
  fs::create_directories(dir_ / "fit");
  fs::copy_file(source / c.series, dir_ / "session" / name);
  fs::copy_file(source / c.series, dir_ / "fit" / name);

  ASSERT_EQ(run_shell("cd " + quoted((dir_ / "session").string()) +
                      " && BRELVAN_GNUPLOT=none " BRELVAN_BINARY " < " +
                      quoted((source / c.answers).string()) + " > screen.txt 2> err.txt"),
            0);
  std::string options;
  for (const std::string& o : c.options) options += " " + quoted(o);
  // Another thread count than the session's: the bits do not depend on it. The dialogue's
  // intervals are those of the AR(1) world.
  ASSERT_EQ(run_shell("cd " + quoted((dir_ / "fit").string()) + " && " BRELVAN_BINARY " fit " +
                      quoted(name) + options +
                      " --threads 3 --noise-model ar1 --out . --json fit.json > out.txt 2> err.txt"),
            0)
      << read_file(dir_ / "fit" / "err.txt");

  const std::set<std::string> session = data_files(dir_ / "session");
  const std::set<std::string> fit = data_files(dir_ / "fit");
  ASSERT_TRUE(session.count("rampout.dat") && session.count("rampbn.dat"));
  for (const std::string& f : session) {
    if (c.not_compared.count(f)) continue;
    EXPECT_TRUE(fit.count(f)) << f << " is missing";
    EXPECT_EQ(read_file(dir_ / "fit" / f), read_file(dir_ / "session" / f)) << f;
  }
  for (const std::string& f : fit) EXPECT_TRUE(session.count(f)) << f << " is not a session file";

  // The JSON against the report's printed numbers.
  const json j = json::parse(read_file(dir_ / "fit" / "fit.json"));
  const std::vector<std::string> report = read_lines(dir_ / "session" / "rampout.dat");
  const json& fr = j["fit"];
  const auto t1_line = numbers_of(line_with(report, "t1 ="));
  const auto t2_line = numbers_of(line_with(report, "t2 ="));
  const auto ssq_line = numbers_of(line_with(report, "ssqwn ="));
  EXPECT_EQ(t1_line, (std::vector<std::string>{f3(fr["t1"]), f3(fr["x1"])}));
  EXPECT_EQ(t2_line, (std::vector<std::string>{f3(fr["t2"]), f3(fr["x2"])}));
  EXPECT_EQ(ssq_line, (std::vector<std::string>{f3(fr["ssqwn"]), f3(fr["ssqwns"])}));

  const json& res = j["residuals"];
  EXPECT_EQ(numbers_of(line_with(report, "Weighted residuals:")),
            (std::vector<std::string>{f3(res["mean"]), f3(res["std"])}));
  EXPECT_EQ(numbers_of(line_with(report, "standard error =")),
            (std::vector<std::string>{f3(res["standard_error"])}));
  EXPECT_EQ(numbers_of(line_with(report, "AR(1) fit:")),
            (std::vector<std::string>{f3d(res["a"]), f3d(res["tau"])}));

  const json& b = j["bootstrap"];
  std::smatch m;
  const std::string mbb = line_with(report, "MBB,");
  ASSERT_TRUE(std::regex_search(mbb, m, std::regex("B = +([0-9]+), +l = +([0-9]+)")));
  EXPECT_EQ(std::stoi(m[1]), b["B"].get<int>());
  EXPECT_EQ(std::stoi(m[2]), b["l"].get<int>());
  for (const char* p : {"t1", "x1", "t2", "x2"}) {
    std::vector<std::string> row;
    for (const std::string& l : report)
      if (l.rfind(p, 0) == 0) row = numbers_of(l);
    std::vector<std::string> expected = {f3(fr[p]), f3(b[p]["mean"]), f3(b[p]["se"]),
                                         f3(b[p]["median"])};
    if (std::string(p) == "t1") {
      for (const char* q : {"duration", "midpoint"}) {
        expected.push_back(f3(fr[q]));
        expected.push_back(f3(b[q]["se"]));
      }
    }
    EXPECT_EQ(row, expected) << p;
  }
  // The interval as used and its count: the report's line before the prescription.
  std::string interval;
  for (const std::string& l : report) {
    if (l.find("Standard deviation:") != std::string::npos) break;
    if (l.find("Time interval:") != std::string::npos) interval = l;
  }
  EXPECT_EQ(numbers_of(interval),
            (std::vector<std::string>{f3(j["interval"][0]), f3(j["interval"][1])}));
  EXPECT_NE(interval.find("= " + std::string(6 - std::to_string(j["nreg"].get<int>()).size(), ' ') +
                          std::to_string(j["nreg"].get<int>()) + " points"),
            std::string::npos)
      << interval;
}

INSTANTIATE_TEST_SUITE_P(RealSeries, FitEquivalence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ScriptSettings = InTempDir;

TEST_F(ScriptSettings, ABadThreadCountIsNamedByTheScriptedCommandsAsByTheDialogue) {
  const fs::path example = fs::path(BRELVAN_SOURCE_DIR) / "examples" / "gisp2-yd-end.txt";
  for (const std::string& command : {"fit " + quoted(example.string()),
                                    "lag " + quoted(example.string()) + " " +
                                        quoted(example.string())}) {
    ASSERT_EQ(run_shell("cd " + quoted(dir_.string()) + " && BRELVAN_THREADS=8x " BRELVAN_BINARY
                        " " + command + " --bootstrap 10 > out.txt 2> err.txt"),
              0)
        << command << "\n" << read_file(dir_ / "err.txt");
    EXPECT_NE(read_file(dir_ / "err.txt")
                  .find("brelvan: BRELVAN_THREADS=\"8x\" is not a positive whole number; the "
                        "bootstrap uses the default"),
              std::string::npos)
        << command << "\n" << read_file(dir_ / "err.txt");
  }
}

// The bundled series as an archive writes it: a /* */ metadata block, a tab-separated header
// whose names hold blanks, ages decreasing from line to line, -999 rows and empty depth cells.
// Fitted by column name it gives the numbers of the plain two-column file, and its notes say
// what was skipped; without --missing the markers are fitted as data and a note names them.
TEST_F(ScriptSettings, AnArchiveTableByColumnNameGivesTheNumbersOfThePlainSeries) {
  const fs::path top(BRELVAN_SOURCE_DIR);
  const std::string options =
      " --interval 10500 12700 --sd 0.6 --t1 11000 11800 --t2 11400 12400 -B 200 --json - ";
  const std::string archive = quoted((top / "tests/data/gisp2-yd-end-archive.tab").string());
  const std::string columns = " --columns 'Age [a BP],d18O H2O [per mil SMOW]' ";
  ASSERT_EQ(run_shell("cd " + quoted(dir_.string()) + " && " BRELVAN_BINARY " fit " +
                      quoted((top / "examples/gisp2-yd-end.txt").string()) + options +
                      "> plain.json 2> plain.txt"),
            0);
  ASSERT_EQ(run_shell("cd " + quoted(dir_.string()) + " && " BRELVAN_BINARY " fit " + archive +
                      columns + "--missing -999" + options + "> archive.json 2> archive.txt"),
            0)
      << read_file(dir_ / "archive.txt");
  json plain = json::parse(read_file(dir_ / "plain.json"));
  json got = json::parse(read_file(dir_ / "archive.json"));
  const std::vector<std::string> notes(got["warnings"].begin(), got["warnings"].begin() + 4);
  for (json* j : {&plain, &got}) {
    j->erase("file");
    j->erase("warnings");
  }
  EXPECT_EQ(got, plain);
  const char* said[] = {"lines 1 to 5 of ", "was read as the header",
                        "4 lines of ", "read in reverse order"};
  for (std::size_t k = 0; k < notes.size(); ++k)
    EXPECT_NE(notes[k].find(said[k]), std::string::npos) << notes[k];
  EXPECT_NE(notes[2].find("missing-value marker"), std::string::npos) << notes[2];

  ASSERT_EQ(run_shell("cd " + quoted(dir_.string()) + " && " BRELVAN_BINARY " fit " + archive +
                      " --columns '2,3' -B 0 > unmarked.txt 2> unmarked-err.txt"),
            0);
  EXPECT_NE(read_file(dir_ / "unmarked-err.txt")
                .find("4 values of " + (top / "tests/data/gisp2-yd-end-archive.tab").string() +
                      " lie more than 10 robust spreads from the median"),
            std::string::npos)
      << read_file(dir_ / "unmarked-err.txt");
}

}  // namespace
}  // namespace brelvan::testing
