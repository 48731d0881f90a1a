// brelvan fit on files as published data sets come, and on the windows of one record.
#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/format.h"
#include "results/json.h"
#include "script/fit_command.h"
#include "script/command_run_test.h"
#include "tests/support/tempdir.h"

namespace brelvan::script {
namespace {

namespace fs = std::filesystem;
using testing::fit;
using testing::Outcome;
using testing::read_lines;
using results::dump;
using results::Json;

// Built from the source directory, so the record is found whatever directory a test runs in.
const std::string kRecord = std::string(BRELVAN_SOURCE_DIR) + "/examples/gisp2-yd-end.txt";

class SeriesFiles : public testing::InTempDir {};

// A ramp with a wobble, 24 points one time unit apart: the clean file every layout below
// must be read as.
std::vector<std::pair<std::string, std::string>> clean_pairs() {
  std::vector<std::pair<std::string, std::string>> p;
  for (int k = 0; k < 24; ++k) {
    // The ramp lies between points 8 and 16, times 16 to 32: point 8 is still at 3.0, point 12 at
    // 3.5, point 15 at 3.875, and from point 16 on the level is 4.0.
    const double level = k < 8 ? 3.0 : k > 15 ? 4.0 : 3.0 + (k - 8) / 8.0;
    // The pairs are kept as text, so each layout writes the same digits as the clean file and a
    // difference in the fit can only come from how the lines were read.
    std::ostringstream t, x;
    // The times are the even numbers 0 to 46, which leaves an odd one free between any two
    // neighbours for the lines without a value.
    t << k * 2;
    x << level + 0.1 * std::sin(1.7 * k);
    p.emplace_back(t.str(), x.str());
  }
  return p;
}

// Writes the series once plainly and fits it, then writes it again in each layout with five extra
// lines that have no value. The number of points and the fit must come out as in the plain file,
// so a reader that took up an extra line, swapped columns or lost a point would show.
TEST_F(SeriesFiles, EveryLayoutOfTheSameSeriesGivesTheFitOfTheCleanFile) {
  const auto pairs = clean_pairs();
  {
    // The inner block closes the stream, so the file is complete on disk before fit reads it; the
    // blocks around the other streams serve the same end.
    std::ofstream clean("clean.txt");
    for (const auto& [t, x] : pairs) clean << t << ' ' << x << '\n';
  }
  // With --json - the JSON object takes the place of the summary on standard output, so the output
  // can be parsed as it is. No resamples are needed, as only n and the fit are compared.
  const Outcome reference = fit({"clean.txt", "--bootstrap", "0", "--json", "-"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const Json want = Json::parse(reference.out);

  // Lines of a layout: its text for pair k, and what goes between pairs k and k + 1 (a line
  // without a value whose time lies between theirs: read across lines it would pair a time
  // with the next line's time).
  struct Layout {
    const char* name;
    std::string header;
    // Takes the texts of a time and a value and gives the line of the file, with whatever
    // separator, order and extra columns the layout has.
    std::function<std::string(const std::string&, const std::string&)> line;
    std::string missing_value;  // the value text of the lines without a value ("" for none)
    // Whether the lines are written with the latest time first.
    bool descending;
    // The arguments added to the command where the time and the value are not simply the first two
    // columns.
    std::vector<std::string> columns;
    const char* note;  // a note the reader must give
  };
  // The layouts with --columns put a constant in a column beside the data (7 or 1), which the
  // reader has to pass over. The option gives the time first and then the value, whatever their
  // order in the file: age,Na picks the third and first column, and 2,3 counts from 1.
  const std::vector<Layout> layouts = {
      {"published: comma, descending, empty value fields", "",
       [](auto& t, auto& x) { return t + "," + x; }, "", true, {}, "reverse order"},
      {"nan values", "", [](auto& t, auto& x) { return t + "," + x; }, "nan", false, {},
       "without a value"},
      {"NA values and a header", "age,Na", [](auto& t, auto& x) { return t + "," + x; }, "NA",
       false, {}, "header"},
      {"columns by name, tabs", "Na\tdepth\tage",
       [](auto& t, auto& x) { return x + "\t7\t" + t; }, "NaN", true, {"--columns", "age,Na"},
       "header"},
      {"columns by number, semicolons", "",
       [](auto& t, auto& x) { return "1;" + t + ";" + x; }, "", false, {"--columns", "2,3"},
       "without a value"},
      {"blanks", "", [](auto& t, auto& x) { return t + "   " + x; }, "-", true, {},
       "without a value"},
  };
  for (const Layout& l : layouts) {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      lines.push_back(l.line(pairs[k].first, pairs[k].second));
      // True for k = 2, 7, 12, 17 and 22, so each layout has 29 lines for 24 points.
      if (k % 5 == 2) {
        // A time between this and the next: odd, since the clean times are even.
        const std::string between = std::to_string(2 * k + 1);
        // For k = 2 the time is 5, between 4 and 6; the first layout then gives "5," and the
        // second "5,nan".
        std::string missing = l.line(between, l.missing_value);
        lines.push_back(missing);
      }
    }
    // Turned round only after the extra lines are in, so that each stays between its two
    // neighbours. The header is written separately below and so remains the first line.
    if (l.descending) std::reverse(lines.begin(), lines.end());
    {
      std::ofstream f("layout.csv");
      if (!l.header.empty()) f << l.header << '\n';
      for (const std::string& s : lines) f << s << '\n';
    }
    std::vector<std::string> args = {"layout.csv", "--bootstrap", "0", "--json", "-"};
    args.insert(args.end(), l.columns.begin(), l.columns.end());
    const Outcome r = fit(args);
    // An ASSERT, because a failed run has no fit to compare below.
    ASSERT_EQ(r.status, 0) << l.name << ": " << r.err;
    const Json got = Json::parse(r.out);
    // Equal counts show that the five lines without a value were left out and no pair was lost.
    EXPECT_EQ(got["n"], want["n"]) << l.name;
    // Compared as JSON text, so the numbers must agree in every digit written, not within a
    // tolerance.
    EXPECT_EQ(dump(got["fit"]), dump(want["fit"])) << l.name;
    EXPECT_NE(r.err.find(l.note), std::string::npos) << l.name << ": " << r.err;
  }
}

TEST_F(SeriesFiles, DisorderIsRefusedNamingTheFirstLineOutOfOrder) {
  { std::ofstream("mixed.csv") << "1,3\n2,3\n3,3\n2.5,4\n5,4\n6,4\n"; }
  const Outcome r = fit({"mixed.csv", "--bootstrap", "0", "--json", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 4"), std::string::npos) << r.err;
  // A failed series still gives its JSON object, which carries the error in place of results.
  EXPECT_NE(r.out.find("\"error\""), std::string::npos) << r.out;
}

class Windows : public testing::InTempDir {};

// The lines of the record whose time lies in [from, to], as a file of their own.
void write_cut(const std::string& path, float from, float to) {
  std::ofstream out(path);
  for (const std::string& line : read_lines(kRecord)) {
    // strtof reads the number at the start of the line and ignores the rest. A line that starts
    // with no number counts as time 0, which lies outside both cuts made here, as they begin at
    // 10500 and 11800.
    const float t = std::strtof(line.c_str(), nullptr);
    // Both ends belong to the window, and the line is copied unchanged so that the cut holds the
    // record's own digits.
    if (t >= from && t <= to) out << line << '\n';
  }
}

// The object without the keys that name the input.
std::string numbers_of(Json j) {
  // j is a copy, so the caller's object keeps these keys. The warnings go with the names, leaving
  // what must match between a window and a separate run.
  for (const char* k : {"name", "file", "warnings"}) j.erase(k);
  return dump(j);
}

// Fits two windows of the record in one run, then each cut as a file of its own with the same
// choices as options. Apart from the erased keys the JSON objects must be equal as text, bootstrap
// included, so a window's numbers may not depend on its place in the table or on the other window.
TEST_F(Windows, EachWindowHasTheBitsOfFitOnTheCutSeriesAndItsRowInTheTable) {
  {
    std::ofstream w("windows.csv");
    // The first window sets both search ranges and the standard deviation; the second leaves those
    // five fields empty, which must mean the same as not giving the options. The comment line
    // between them must not count as a window, hence the two objects expected below.
    w << "name,from,to,t1_from,t1_to,t2_from,t2_to,sd\n"
         "YD end,10500,12700,11000,11800,11400,12400,0.6\n"
         "# a comment line\n"
         "late,11800,13466,,,,,\n";
  }
  const Outcome r = fit({kRecord, "--windows", "windows.csv", "--bootstrap", "200", "--json",
                         "w.jsonl", "--table", "w.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> objects = read_lines("w.jsonl");
  ASSERT_EQ(objects.size(), 2u);

  // A row of windows.csv in the form of command-line options, in the same order as the rows.
  struct Separate {
    const char* name;
    float from, to;
    std::vector<std::string> options;
  };
  const Separate separate[] = {
      {"YD end", 10500, 12700, {"--t1", "11000", "11800", "--t2", "11400", "12400", "--sd", "0.6"}},
      {"late", 11800, 13466, {}},
  };
  const std::vector<std::string> rows = read_lines("w.csv");
  // The header and one row for each window.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("name,nreg,t1,t1_95_low,t1_95_high,x1,", 0), 0u) << rows[0];
  // Index i stands for the same window in separate, in objects and, after the header, in rows[i +
  // 1]: the outputs keep the order of windows.csv.
  for (std::size_t i = 0; i < 2; ++i) {
    const Separate& s = separate[i];
    write_cut("cut.txt", s.from, s.to);
    std::vector<std::string> args = {"cut.txt", "--bootstrap", "200", "--json", "-"};
    args.insert(args.end(), s.options.begin(), s.options.end());
    const Outcome alone = fit(args);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const Json window = Json::parse(objects[i]);
    EXPECT_EQ(window["name"], s.name);
    // The object names the record the window was taken from, while the separate run names cut.txt;
    // numbers_of takes out this difference.
    EXPECT_EQ(window["file"], kRecord);
    EXPECT_EQ(numbers_of(window), numbers_of(Json::parse(alone.out))) << s.name;

    // The calibrated 95 % interval where there is one, as the JSON writes it.
    const Json& c = window["intervals"];
    // Must hold before the lines below look up bounds and the method in it.
    ASSERT_TRUE(c.is_object()) << s.name;
    // The start of the table row: name, nreg, t1 and its two 95 % bounds. t1 is written by
    // shortest and the bounds as the JSON has them, which can differ in form: the last test here
    // has 38565 beside 36061.0.
    const std::string row = std::string(s.name) + "," + std::to_string(window["nreg"].get<int>()) +
                            "," + shortest(window["fit"]["t1"].get<float>()) + "," +
                            dump(c["95"]["t1"][0]) + "," + dump(c["95"]["t1"][1]) + ",";
    EXPECT_EQ(rows[i + 1].rfind(row, 0), 0u) << rows[i + 1] << " against " << row;
    // The method is the row's last cell, so it is compared from the end, with its comma to make
    // sure the cell is whole.
    const std::string method = "," + c["method"].get<std::string>();
    EXPECT_EQ(rows[i + 1].substr(rows[i + 1].size() - method.size()), method) << rows[i + 1];
  }
}

// The cells of a CSV row, empty ones kept.
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  // getline gives no cell after a final comma: "a,b," yields a and b, and the third, empty cell is
  // added here. Commas inside quotes would also split, so this suits only rows without quoted
  // fields.
  if (!row.empty() && row.back() == ',') cells.emplace_back();
  return cells;
}

// Runs three windows with the posterior, the last of them without points, and follows the results
// through the JSON, the CSV files, the session folders and the table. The first window is compared
// in full with a separate run on its cut; the rest is checked for agreement between the outputs.
TEST_F(Windows, ThePosteriorOfEveryWindowIsThatOfTheCutSeriesInItsFilesItsFolderAndTheTable) {
  {
    std::ofstream w("windows.csv");
    w << "name,from,to,t1_from,t1_to,t2_from,t2_to,sd\n"
         "YD end,10500,12700,11000,11800,11400,12400,0.6\n"
         "late,11800,13466,,,,,\n"
         "empty,0,100,,,,,\n";
  }
  const Outcome r = fit({kRecord, "--windows", "windows.csv", "--bootstrap", "0", "--estimator",
                         "posterior", "--posterior", "g.csv", "--json", "w.jsonl", "--table",
                         "t.csv", "--out", "session/"});
  ASSERT_EQ(r.status, 2) << r.err;  // the empty window fails, alone
  const std::vector<std::string> objects = read_lines("w.jsonl");
  // The window that fails has an object too, so the objects still line up with the rows of
  // windows.csv.
  ASSERT_EQ(objects.size(), 3u);
  write_cut("cut.txt", 10500, 12700);
  const Outcome alone = fit({"cut.txt", "--bootstrap", "0", "--estimator", "posterior", "--t1",
                             "11000", "11800", "--t2", "11400", "12400", "--sd", "0.6",
                             "--posterior", "alone.csv", "--json", "-"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const Json first = Json::parse(objects[0]);
  ASSERT_TRUE(first.contains("posterior"));
  EXPECT_EQ(dump(first["posterior"]), dump(Json::parse(alone.out)["posterior"]));
  EXPECT_TRUE(Json::parse(objects[1])["posterior"].is_object());
  // The window's name goes into the file name with its blank as an underscore: g.csv and "YD end"
  // give g-YD_end.csv, and the marginals add their own ending after that.
  EXPECT_EQ(read_lines("g-YD_end.csv"), read_lines("alone.csv"));
  EXPECT_EQ(read_lines("g-YD_end-marginals.csv"), read_lines("alone-marginals.csv"));
  EXPECT_TRUE(fs::exists("g-late.csv") && fs::exists("g-late-marginals.csv"));

  // Each window's folder: its JSON object and its posterior files beside the session files.
  for (const auto& [stem, object] : {std::pair{"YD_end", 0}, std::pair{"late", 1}}) {
    const fs::path folder = fs::path("session") / stem;
    EXPECT_TRUE(fs::exists(folder / "rampout.dat")) << stem;
    // The file holds a single line, the very text of the window's object in w.jsonl.
    EXPECT_EQ(read_lines((folder / "result.json").string()),
              std::vector<std::string>{objects[object]}) << stem;
    const std::string grid = std::string("g-") + stem;
    EXPECT_EQ(read_lines((folder / "posterior.csv").string()), read_lines(grid + ".csv"));
    EXPECT_EQ(read_lines((folder / "posterior-marginals.csv").string()),
              read_lines(grid + "-marginals.csv"));
  }
  // The failed window leaves no folder behind that could be taken for a result.
  EXPECT_FALSE(fs::exists("session/empty"));

  // The table: the posterior's columns after the least-squares ones, the JSON's numbers in them.
  const std::vector<std::string> rows = read_lines("t.csv");
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> header = cells_of(rows[0]);
  // Columns 0 to 20 are those of a table without the posterior, 21 to 38 hold six parameters with
  // three columns each, and 39 and 40 the edge mass and its prior.
  ASSERT_EQ(header.size(), 41u) << rows[0];
  EXPECT_EQ(header[20], "intervals");
  // The failed row counts too: it ends in empty cells, so its 41st cell is the one cells_of adds
  // after the final comma.
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(cells_of(rows[i]).size(), header.size()) << rows[i];
  for (std::size_t i = 0; i < 2; ++i) {
    const Json post = Json::parse(objects[i])["posterior"];
    const std::vector<std::string> row = cells_of(rows[i + 1]);
    // c takes the values 21, 24 and so on to 36; at 39 the condition fails, 41 not being below 41,
    // so the two edge columns are left to the checks after the loop.
    for (std::size_t c = 21; c + 2 < header.size(); c += 3) {
      // What follows posterior_ in the column's name is the parameter's key in the JSON, so each
      // column is checked against the value its own header announces.
      const std::string p = header[c].substr(std::string("posterior_").size());
      ASSERT_EQ(header[c + 1], header[c] + "_95_low");
      ASSERT_EQ(header[c + 2], header[c] + "_95_high");
      EXPECT_EQ(row[c], dump(post["median"][p])) << p;
      EXPECT_EQ(row[c + 1], dump(post["95"][p][0])) << p;
      EXPECT_EQ(row[c + 2], dump(post["95"][p][1])) << p;
    }
    EXPECT_EQ(header[39], "posterior_edge_mass");
    EXPECT_EQ(row[39], dump(post["edge_mass"]["either"]));
    EXPECT_EQ(header[40], "posterior_edge_prior");
    EXPECT_EQ(row[40], dump(post["edge_mass"]["prior"]));
  }
  const std::vector<std::string> failed = cells_of(rows[3]);
  // Column 20, where a fitted window has its intervals' method, says that this one failed; the
  // posterior cells after it stay empty rather than hold a number.
  EXPECT_EQ(failed[20], "failed");
  for (std::size_t c = 21; c < failed.size(); ++c) EXPECT_EQ(failed[c], "") << header[c];
}

// Puts the failing window first, so that the second can only be fitted if the run goes on after a
// failure. The status is 2 all the same, as one window failed.
TEST_F(Windows, AWindowThatCannotBeFittedFailsAloneAndTheTableSaysSo) {
  {
    std::ofstream w("windows.csv");
    w << "name,from,to\nempty,0,100\nwhole,0,20000\n";
  }
  const Outcome r = fit({kRecord, "--windows", "windows.csv", "--bootstrap", "20", "--json", "-",
                         "--table", "w.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("window empty"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("holds 0 points"), std::string::npos) << r.err;
  // One object a line, in the order of the windows: the error of the empty one, then the fit of
  // the whole record with its 66 points.
  std::istringstream lines(r.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_TRUE(Json::parse(first).contains("error"));
  EXPECT_EQ(Json::parse(second)["n"], 66);
  const std::vector<std::string> rows = read_lines("w.csv");
  ASSERT_EQ(rows.size(), 3u);
  // Seven is the length of ",failed". Without the posterior's columns, the cell that says so is
  // the last of the row.
  EXPECT_EQ(rows[1].substr(rows[1].size() - 7), ",failed");
}

TEST_F(Windows, OptionsThatCannotGoWithWindowsAreRefusedByName) {
  { std::ofstream("windows.csv") << "name,from,to\na,0,20000\n"; }
  struct Case {
    std::vector<std::string> args;
    // A piece of text the message on standard error must hold: the option at fault or the missing
    // file.
    const char* named;
  };
  // The refused forms are two series with one table of windows, --interval beside --windows,
  // --table without --windows, --columns with one or three entries instead of two, and a table of
  // windows that does not exist.
  const Case cases[] = {
      {{kRecord, kRecord, "--windows", "windows.csv"}, "--windows"},
      {{kRecord, "--windows", "windows.csv", "--interval", "0", "1"}, "--interval"},
      {{kRecord, "--table", "t.csv"}, "--table"},
      {{kRecord, "--columns", "1"}, "--columns"},
      {{kRecord, "--columns", "1,2,3"}, "--columns"},
      {{kRecord, "--windows", "no-such-table.csv"}, "no-such-table.csv"},
  };
  for (const Case& c : cases) {
    const Outcome r = fit(c.args);
    EXPECT_EQ(r.status, 2) << c.named;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.named << ": " << r.err;
    // None of these runs asks for JSON, so a summary would appear here; empty output shows that
    // the refusal came before any result was printed.
    EXPECT_TRUE(r.out.empty()) << c.named;
  }
}

// The levels of GISP2 36-40 ka are not bounded by the data with one standard deviation (the
// rule's table is in engine_test; --sd auto gives them a ramp): every output says so in its own
// way, and no number stands for them.
TEST_F(Windows, BoundsTheDataDoNotDetermineAreUnboundedInTheSummaryAndTableNullInJsonNaNInRampci) {
  const std::string cut = std::string(BRELVAN_SOURCE_DIR) + "/tests/data/gisp2-d18o-36-40ka.txt";
  { std::ofstream("windows.csv") << "name,from,to\ncut,36000,40000\n"; }
  const Outcome r = fit({cut, "--windows", "windows.csv", "--sd", "1.1332465", "--bootstrap",
                         "200", "--json", "w.jsonl", "--table", "w.csv", "--out", "session"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line breaks on both sides make this match the whole line, so no number can stand beside
  // the word.
  EXPECT_NE(r.out.find("\nx1   unbounded  unbounded\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nx2   unbounded  unbounded\n"), std::string::npos) << r.out;
  // The times are bounded in the same fit, so the lack of a bound is told for each parameter and
  // not for the fit as a whole.
  EXPECT_NE(r.out.find("\nt1   36061.000  39852.000\n"), std::string::npos) << r.out;
  const Json j = Json::parse(read_lines("w.jsonl").at(0));
  for (const char* level : {"95", "90"})
    for (const char* p : {"x1", "x2"}) EXPECT_EQ(dump(j["intervals"][level][p]), "[null,null]");
  EXPECT_EQ(dump(j["intervals"]["95"]["t1"]), "[36061.0,39852.0]");
  int named = 0;
  // Each comparison adds 0 or 1, so named counts the warnings with this phrase; others may be
  // present without upsetting the test.
  for (const Json& w : j["warnings"])
    named += w.get<std::string>().find("not bounded by the data") != std::string::npos;
  EXPECT_EQ(named, 2) << dump(j["warnings"]);
  const std::vector<std::string> rows = read_lines("w.csv");
  ASSERT_EQ(rows.size(), 2u);
  // The estimates -38.63352 and -41.38498 stay numbers in the table; only the bounds beside them
  // are replaced by the word.
  EXPECT_NE(rows[1].find(",-38.63352,unbounded,unbounded,38565,36061.0,39852.0,-41.38498,"
                         "unbounded,unbounded,"),
            std::string::npos)
      << rows[1];
  const std::vector<std::string> ci = read_lines("session/cut/rampci.dat");
  ASSERT_EQ(ci.size(), 7u);
  // The third line belongs to x1: its estimate, then NaN in all four columns that follow.
  EXPECT_EQ(ci[2].rfind(" x1             -38.6335182190                  NaN                  NaN"
                        "                  NaN                  NaN ",
                        0),
            0u)
      << ci[2];
}

}  // namespace
}  // namespace brelvan::script
