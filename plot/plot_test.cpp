/*
 * Checks the plotting routines by letting them write their scripts into a temporary directory and
 * comparing 4.tmp and 5.tmp with text built here from the expected layout. Most tests set the
 * command "none", so that nothing is started; others put a small shell script in the program's
 * place, which notes its arguments, its input or its turn in the output. The last test feeds
 * plausible data files to a real gnuplot and inspects the images. Scripts are read back by
 * relative name, so the tests depend on the fixture's directory being the current one, and on
 * settings being put back after each test.
 */
#include "plot/plot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::InTempDir;
using testing::read_file;
using testing::read_lines;
namespace fs = std::filesystem;

// The fixed heads, copied from the documented script layout.
const std::string kAnalysisStyles =
    " set grid\n"
    " set style line    1 lt    8 lw    1 pt    3 ps    1\n"
    " set style line    2 lt    7 lw    1\n"
    " set style line    3 lt    6 lw    1\n"
    " set style line    4 lt    5 lw    1\n"
    " set style line    5 lt   11 lw    1\n"
    " set style line    6 lt    1 lw    1\n"
    " set style line    7 lt -111\n"
    " set style line    8 lt    1 pt    1 ps    1\n";

// These eight lines take indexes 0 to 7 of a bootstrap script, so the title stands at 8, the x
// label at 9 and the y label at 10. A scatter then has two range lines before its plot line, at
// 13; a histogram has none, which puts its plot line at 11.
const std::string kBootstrapHead =
    " set key default\n"
    " set grid\n"
    " set style line    9 lt    1 lw    1\n"
    " set style line   10 lt -111\n"
    " set style line   11 lt    6 lw    1 pt    6 ps    1\n"
    " set style line   12 lt    7 lw    1 pt    1 ps    1\n"
    " set style line   13 lt    8 pt    1 ps    1\n"
    " set style line   14 lt    6 lw    1 pt    6 ps    1\n";

// Closes both kinds of script. It keeps a window open until a key is pressed, and it is the line
// that a gnuplot without a window complains about.
const std::string kPause = " pause mouse key\n";

// A file as it should be: lines joined with their line ends.
std::string lines(std::initializer_list<std::string> ls) {
  // The last line gets a line end too, so the results can be joined with further blocks by plain
  // concatenation.
  std::string s;
  for (const std::string& l : ls) s += l + "\n";
  return s;
}

// One row of 5.tmp: each number right-aligned in 20 characters and followed by a blank.
std::string overlay_row(std::initializer_list<const char*> numbers) {
  // A number may have at most 20 characters: the padding is an unsigned difference, which would
  // wrap round to a huge count for a longer one. Each number thus takes 21 characters, and a row
  // of four is 84 long.
  std::string s;
  for (const char* v : numbers) s += std::string(20 - std::string(v).size(), ' ') + v + " ";
  return s;
}

void write_text(const fs::path& p, const std::string& content) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Callers can read or execute it at once. Binary mode keeps the line ends as they are given.
  std::ofstream(p, std::ios::binary) << content;
}

void write_script(const fs::path& p, const std::string& body) {
  // The command under test is started without a shell, so the file needs both the interpreter line
  // and the execute permission. The permission is added to the bits that the file already has.
  write_text(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Keeps the settings and PATH of the process as they were before each test.
class Plots : public InTempDir {
 protected:
  // The values are copied into strings because a later setenv may invalidate what getenv returned.
  // An unset variable is kept as nullopt, apart from one that is set but empty.
  void SetUp() override {
    InTempDir::SetUp();
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // saved_ was filled in the order of kNames, so the same index joins a name to its value. A
  // variable that was unset before is removed again and not left behind with a value from the
  // test.
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
    InTempDir::TearDown();
  }

  // A plotting command that records each run: run.N holds its arguments one a line, and
  // script.N a copy of the file named by its last argument.
  std::string recorder() {
    // The recorder finds its own directory through $0, which works because the command is given
    // with its path. The run number comes from the file "runs", taken as 0 while that is missing,
    // so the first run writes run.1 and script.1. The empty loop leaves the last argument in
    // "last"; that name is relative and is looked up in the directory the plotting command was
    // started in.
    const fs::path p = dir_ / "recorder";
    write_script(p,
                 "d=$(dirname \"$0\")\n"
                 "n=$(( $(cat \"$d/runs\" 2>/dev/null || echo 0) + 1 ))\n"
                 "echo $n > \"$d/runs\"\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/run.$n\"\n"
                 "for last in \"$@\"; do :; done\n"
                 "cp \"$last\" \"$d/script.$n\"\n");
    return p.string();
  }
  int runs() const {
    // The recorder creates this file on its first run, so a missing file means that nothing was
    // started. stoi stops at the line end after the number.
    if (!fs::exists(dir_ / "runs")) return 0;
    return std::stoi(read_file(dir_ / "runs"));
  }

  // With this command the scripts are still written and count still advances, which is what the
  // tests of the script text need.
  Plotter silent() const {
    Plotter p;
    p.command = "none";
    return p;
  }

 private:
  // PATH is among them because one test puts its own directory in front of it to offer a program
  // called "none".
  static constexpr const char* kNames[] = {"BRELVAN_GNUPLOT", "BRELVAN_PLOTS", "PATH"};
  std::vector<std::optional<std::string>> saved_;
};

// One kind of plot1 with the parts of its script that differ from kind to kind. The parts shared
// by the kinds come from kAnalysisStyles and kPause. Tests also pick rows by index: 1 is kind B
// and 8 is kind I, so a new row belongs at the end or those indexes must follow.
struct AnalysisCase {
  char kind;
  int n;
  const char* key;
  const char* title;
  const char* xlabel;
  const char* ylabel;
  // Whether the script has an x range line. Without one, the plot and pause lines move up by one,
  // and the script has 15 lines in place of 16.
  bool xrange;
  const char* plot;
};

// Kinds that show no number get n = -1, which would give itself away if printed.
const AnalysisCase kAnalysisCases[] = {
    {'A', -1, " set key default", "Data - whole time interval", "t", "x", true,
     " plot '1.tmp' title 'unsmoothed' w linespoints ls    1"},
    {'B', 25, " set key default", "Data - extracted time interval", "t", "x", true,
     " plot '1.tmp' title 'unsmoothed' w linespoints ls    1,      'rampaves.dat' title "
     "'knn =       25'w lines ls    2"},
    {'C', 7000, " set key default", "Data - whole time interval", "t", "x", true,
     " plot '1.tmp' title 'unsmoothed' w linespoints ls    1,      'rampaves.dat' title "
     "'knn =     7000'w lines ls    2"},
    {'D', 31, " set key default", "Standard deviation - extracted time interval", "t", "std", true,
     " plot 'rampstds.dat'  title 'knn =       31' w lines ls    2"},
    {'E', 5, " set key default", "Standard deviation - whole time interval", "t", "std", true,
     " plot 'rampstds.dat'  title 'knn =        5' w lines ls    2"},
    {'F', 12, " set key default", "Fit - standard deviation", "t", "std", true,
     " plot 'rampstdc.dat'  title 'fit-corrected, knn =      12'w lines ls    2,      "
     "'rampstdp.dat'  title 'predefined' w lines ls    3"},
    {'G', -1, " set key default", "Fit - data", "t", "x", true,
     " plot '1.tmp' title 'unsmoothed' w linespoints ls    1,  '3.tmp' title 'Fit' w lines ls "
     "   3,  '2.tmp' using 1:5 title 't1-search' w lines ls    4,  '2.tmp' using 2:5 title ' ' "
     "w lines ls    4,  '2.tmp' using 3:5 title ' t2-search' w lines ls    5,  '2.tmp' using "
     "4:5 title ' ' w lines ls    5"},
    {'H', 250, " set key default", "Weighted residuals", "r(i)", "Frequency", false,
     " plot 'ramphist.dat' using 1:2 title 'n =      250' w lines ls    6,  'ramphist.dat' "
     "using 3:4 title ' ' w dots ls    7,  'ramphist.dat' using 5:6 title ' ' w dots ls   7"},
    {'I', -1, " unset key", "Normal probability plot", "r(i)", "PHI ** (-1)", false,
     " plot 'rampprob.dat' title ' ' w points ls    8"},
    {'J', -1, " unset key", "Weighted residuals", "t", "r(i)", true,
     " plot 'brelvan.dat' using 1:4 title ' ' w points ls    8"},
    {'L', -1, " unset key", "Weighted residuals", "r(i-1)", "r(i)", false,
     " plot 'brelvan.dat' using 5:4 title ' ' w points ls    8"},
};

// Puts the lines in the order of the script: key, styles, title, labels, range, plot, pause.
// xrange_line comes without its line end and is ignored for a kind that has no range, so callers
// may pass an empty string there.
std::string expected_analysis_script(const AnalysisCase& c, const std::string& xrange_line) {
  return std::string(c.key) + "\n" + kAnalysisStyles +
         lines({std::string(" set title \"") + c.title + "\"",
                std::string(" set xlabel \"") + c.xlabel + "\"",
                std::string(" set ylabel \"") + c.ylabel + "\""}) +
         (c.xrange ? xrange_line + "\n" : "") + c.plot + "\n" + kPause;
}

// The bounds 10.0 and 90.5 are exact in single precision, so their ten decimals show no rounding.
// Comparing the whole file also catches an extra line or a missing one.
TEST_F(Plots, EveryAnalysisKindWritesItsWholeScript) {
  const Fitreg fitreg{10.0f, 90.5f};
  const std::string range = " set xrange [       10.0000000000:       90.5000000000]";
  for (const AnalysisCase& c : kAnalysisCases) {
    SCOPED_TRACE(std::string("kind ") + c.kind);
    Plotter plotter = silent();
    plot1(plotter, c.n, c.kind, fitreg);
    EXPECT_EQ(read_file("4.tmp"), expected_analysis_script(c, range));
  }
}

// Spells out the lines as literals, so that a mistake in the helper that builds the other
// expectations cannot hide here. Indexes 2 to 9 are the eight style lines, which puts the title at
// 10. An analysis plot must not leave an overlay behind.
TEST_F(Plots, TheDocumentedExtractedIntervalScriptComesOutVerbatim) {
  Plotter plotter = silent();
  plot1(plotter, 25, 'B', Fitreg{10.0f, 90.5f});
  const std::vector<std::string> got = read_lines("4.tmp");
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got[0], " set key default");
  EXPECT_EQ(got[1], " set grid");
  EXPECT_EQ(got[10], " set title \"Data - extracted time interval\"");
  EXPECT_EQ(got[11], " set xlabel \"t\"");
  EXPECT_EQ(got[12], " set ylabel \"x\"");
  EXPECT_EQ(got[13], " set xrange [       10.0000000000:       90.5000000000]");
  EXPECT_EQ(got[14],
            " plot '1.tmp' title 'unsmoothed' w linespoints ls    1,      'rampaves.dat' title "
            "'knn =       25'w lines ls    2");
  EXPECT_EQ(got[15], " pause mouse key");
  EXPECT_FALSE(fs::exists("5.tmp"));
}

// The second script is shorter than the first, so if the file were overwritten without being
// truncated, the tail of kind G would still follow the pause line of kind I.
TEST_F(Plots, ASecondScriptReplacesTheFirstCompletely) {
  Plotter plotter = silent();
  plot1(plotter, 0, 'G', Fitreg{1.0f, 2.0f});  // the longest plot line, with a range line
  plot1(plotter, 0, 'I', Fitreg{1.0f, 2.0f});
  EXPECT_EQ(read_file("4.tmp"), expected_analysis_script(kAnalysisCases[8], ""));
  EXPECT_EQ(plotter.count, 2);
}

TEST_F(Plots, RangeBoundsThatDoNotFitTwentyCharactersGiveUpDecimalsThenBecomeAsterisks) {
  struct Case {
    Fitreg fitreg;
    const char* line;
  };
  // A bound has 20 characters for sign, digits, point and decimals. -1e8 takes 11 of them up to
  // and including the point, which leaves 9 decimals in place of 10. -1e19f is stored as
  // -9999999980506447872, which is 20 characters before any point, so nothing fits and asterisks
  // fill the field; 1e20f already has 21 digits.
  const Case cases[] = {
      {{-1e8f, 1e9f}, " set xrange [-100000000.000000000:1000000000.000000000]"},
      {{-1e19f, 1e20f}, " set xrange [********************:********************]"},
      // Floats whose ten-decimal forms fill exactly 20 characters.
      {{-99999992.0f, 123456792.0f}, " set xrange [-99999992.0000000000:123456792.0000000000]"},
  };
  for (const Case& c : cases) {
    Plotter plotter = silent();
    plot1(plotter, 0, 'J', c.fitreg);
    EXPECT_EQ(read_lines("4.tmp").at(13), c.line);
  }
}

// The overlay holds two lines, with one end of each in either row. Columns 1:2 run from t1min to
// t1max at the height of the fitted x2, here 2.25; columns 3:4 run from x2min to x2max at the
// fitted t1, here 15. The two lines cross at the fit. A fit outside the range, as 2.25 is here, is
// written all the same.
TEST_F(Plots, ABootstrapScatterWritesRangesTheCrossAndTheDocumentedPlotLine) {
  Fitres fitres{15.0f, 0.5f, 30.0f, 2.25f};
  Bstats bstats;
  bstats.t1min = 12.5f;
  bstats.t1max = 17.25f;
  bstats.x2min = 2.0f;
  bstats.x2max = 2.0f;  // all estimates equal: the range line is written as it is
  Plotter plotter = silent();
  plotb(plotter, "t1", "x2", 2000, fitres, bstats, Bscaly{});

  EXPECT_EQ(
      read_file("5.tmp"),
      lines({overlay_row({"12.5000000000", "2.2500000000", "15.0000000000", "2.0000000000"}),
             overlay_row({"17.2500000000", "2.2500000000", "15.0000000000", "2.0000000000"})}));
  EXPECT_EQ(read_file("4.tmp"),
            kBootstrapHead +
                lines({" set title \"Block bootstrap\"", " set xlabel \"t1\"", " set ylabel \"x2\"",
                       " set xrange [       12.5000000000:       17.2500000000]",
                       " set yrange [        2.0000000000:        2.0000000000]",
                       " plot 'rampbn.dat' using 1:4 title 'B =  2000' w points ls   13,'5.tmp' "
                       "using 1:2 title 'Fit' w linespoints ls   14,'5.tmp' using 3:4 title ' '   "
                       "w linespoints ls   14"}) +
                kPause);
}

// rampbn.dat holds its columns in the order t1, x1, t2, x2, which is not the order in which
// parameters are paired. For t2 against x1 the plot line therefore reads 3:2, with the higher
// column first. All the values differ, so a swap of axes, or of minimum and maximum, would show.
TEST_F(Plots, AScatterOfT2AgainstX1DrawsT2AlongTheXAxis) {
  // The dialogue has already put the pair (x1, t2) in the order (t2, x1).
  Fitres fitres{0.0f, -1.5f, 40.0f, 0.0f};
  Bstats bstats;
  bstats.t2min = 31.5f;
  bstats.t2max = 48.25f;
  bstats.x1min = -3.75f;
  bstats.x1max = 0.125f;
  Plotter plotter = silent();
  plotb(plotter, "t2", "x1", 100, fitres, bstats, Bscaly{});

  EXPECT_EQ(
      read_file("5.tmp"),
      lines({overlay_row({"31.5000000000", "-1.5000000000", "40.0000000000", "-3.7500000000"}),
             overlay_row({"48.2500000000", "-1.5000000000", "40.0000000000", "0.1250000000"})}));
  const std::vector<std::string> got = read_lines("4.tmp");
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(got[9], " set xlabel \"t2\"");
  EXPECT_EQ(got[10], " set ylabel \"x1\"");
  EXPECT_EQ(got[11], " set xrange [       31.5000000000:       48.2500000000]");
  EXPECT_EQ(got[12], " set yrange [       -3.7500000000:        0.1250000000]");
  EXPECT_EQ(
      got[13],
      " plot 'rampbn.dat' using 3:2 title 'B =   100' w points ls   13,'5.tmp' using 1:2 "
      "title 'Fit' w linespoints ls   14,'5.tmp' using 3:4 title ' '   w linespoints ls   14");
}

// The six overlay columns are three lines given by their two ends: the fit and the median rise
// from 0 to ymaxx1, and the bar runs from median minus to median plus the scaled mad at half that
// height, 62.5 / 2 = 31.25. A histogram has no range lines, so its plot line follows the y label
// directly.
TEST_F(Plots, ABootstrapHistogramWritesTheFitMedianAndMadBarInSinglePrecision) {
  Fitres fitres{0.0f, 1.25f, 0.0f, 0.0f};
  Bstats bstats;
  bstats.x1med = 1.5f;
  bstats.x1mad = 0.25f;
  Bscaly bscaly;
  bscaly.ymaxx1 = 62.5f;
  Plotter plotter = silent();
  plotb(plotter, "x1", "no", 500, fitres, bstats, bscaly);

  // By hand, each step rounded to single precision: 1.4826f = 1.48259997..., times 0.25 is
  // 0.37064999...; 1.5 minus and plus that round to 1.12934994698 and 1.87065005302. In double
  // the bar would end at 1.1293500000 and 1.8706500000.
  EXPECT_EQ(read_file("5.tmp"),
            lines({overlay_row({"1.2500000000", "0.0000000000", "1.5000000000", "0.0000000000",
                                "1.1293499470", "31.2500000000"}),
                   overlay_row({"1.2500000000", "62.5000000000", "1.5000000000", "62.5000000000",
                                "1.8706500530", "31.2500000000"})}));
  EXPECT_EQ(
      read_file("4.tmp"),
      kBootstrapHead +
          lines({" set title \"Block bootstrap\"", " set xlabel \"x1\"",
                 " set ylabel \"Frequency\"",
                 " plot 'rampbnx1.dat' using 1:2 title 'B =   500' w lines ls    9, "
                 "'rampbnx1.dat' using 3:4 title ' ' w dots ls   10, 'rampbnx1.dat' using "
                 "5:6 title ' ' w dots ls   10,  '5.tmp' using 1:2 title 'Fit' w "
                 "linespoints ls   11,  '5.tmp' using 3:4 title 'med +- 1.4826 mad' w "
                 "linespoints ls   12,  '5.tmp' using 5:6 title ' '   w linespoints ls   12"}) +
          kPause);
}

TEST_F(Plots, EachHistogramReadsTheFileAndValuesOfItsOwnParameter) {
  struct Case {
    const char* p;
    const char* file;
  };
  // The order must follow the fields t1, x1, t2, x2, because the loop derives the expected values
  // from the index. For t2, at index 2, that gives fit 3, median 13 and top 23, which match the
  // values set below.
  const Case cases[] = {{"t1", "rampbnt1.dat"},
                        {"x1", "rampbnx1.dat"},
                        {"t2", "rampbnt2.dat"},
                        {"x2", "rampbnx2.dat"}};
  Fitres fitres{1.0f, 2.0f, 3.0f, 4.0f};
  Bstats bstats;
  bstats.t1med = 11.0f, bstats.x1med = 12.0f, bstats.t2med = 13.0f, bstats.x2med = 14.0f;
  Bscaly bscaly{21.0f, 22.0f, 23.0f, 24.0f};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].p);
    Plotter plotter = silent();
    plotb(plotter, cases[i].p, "no", 10, fitres, bstats, bscaly);
    const std::vector<std::string> script = read_lines("4.tmp");
    EXPECT_EQ(script.at(9), std::string(" set xlabel \"") + cases[i].p + "\"");
    // The 21 characters are the 7 of " plot '", the 12 of the file name and the 2 that close it.
    EXPECT_EQ(script.at(11).substr(0, 21), std::string(" plot '") + cases[i].file + "' ");
    // The second row is the one compared, since the first has 0 where the second has the top of
    // the histogram. The first 84 characters cover the fit and the median; the bar's pair of
    // columns is left out.
    const std::vector<std::string> overlay = read_lines("5.tmp");
    ASSERT_EQ(overlay.size(), 2u);
    const float fit = 1.0f + i, med = 11.0f + i, ymax = 21.0f + i;
    char want[1400];
    std::snprintf(want, sizeof want, "%20.10f %20.10f %20.10f %20.10f ", fit, double(ymax), med,
                  double(ymax));
    EXPECT_EQ(overlay[1].substr(0, 84), want);
  }
}

TEST_F(Plots, SettingsComeFromTheEnvironment) {
  struct Case {
    const char* command;  // nullptr: unset
    const char* dir;
    std::string want_command, want_dir;
  };
  const Case cases[] = {
      {nullptr, nullptr, "gnuplot", ""},
      {"", nullptr, "gnuplot", ""},
      {"/opt/plot/bin/gnuplot", "out dir", "/opt/plot/bin/gnuplot", "out dir"},
      {"none", nullptr, "none", ""},
  };
  // Both variables are set or removed in every round. Otherwise the directory of the third case
  // would still be there for the fourth, which expects none. A null value needs unsetenv, as
  // setenv must not be given a null pointer.
  for (const Case& c : cases) {
    if (c.command)
      setenv("BRELVAN_GNUPLOT", c.command, 1);
    else
      unsetenv("BRELVAN_GNUPLOT");
    if (c.dir)
      setenv("BRELVAN_PLOTS", c.dir, 1);
    else
      unsetenv("BRELVAN_PLOTS");
    const Plotter p = Plotter::from_environment();
    EXPECT_EQ(p.command, c.want_command);
    EXPECT_EQ(p.png_dir, c.want_dir);
    EXPECT_EQ(p.count, 0);
  }
}

// The recorder copies the script while it runs, so a command started before 4.tmp was completely
// written would leave a shorter copy. The first script has to be read before plotb replaces it.
TEST_F(Plots, ThePlottingCommandRunsOncePerPlotOnTheFinishedScript) {
  Plotter plotter;
  plotter.command = recorder();
  plot1(plotter, 9, 'D', Fitreg{0.0f, 1.0f});
  const std::string first = read_file("4.tmp");
  plotb(plotter, "t1", "x2", 10, Fitres{}, Bstats{}, Bscaly{});

  ASSERT_EQ(runs(), 2);
  EXPECT_EQ(read_lines(dir_ / "run.1"), std::vector<std::string>{"4.tmp"});
  EXPECT_EQ(read_lines(dir_ / "run.2"), std::vector<std::string>{"4.tmp"});
  EXPECT_EQ(read_file(dir_ / "script.1"), first);
  EXPECT_EQ(read_file(dir_ / "script.2"), read_file("4.tmp"));
}

TEST_F(Plots, PngOutputGoesToANumberedFileInADirectoryWithAQuoteAndABlank) {
  Plotter plotter;
  plotter.command = recorder();
  plotter.png_dir = (dir_ / "my plots'x").string();
  plot1(plotter, 25, 'B', Fitreg{0.0f, 1.0f});
  plotb(plotter, "t1", "x2", 10, Fitres{}, Bstats{}, Bscaly{});
  plotb(plotter, "x1", "no", 10, Fitres{}, Bstats{}, Bscaly{});

  EXPECT_TRUE(fs::is_directory(plotter.png_dir));
  // Inside a single-quoted gnuplot string a quote is written twice, so my plots'x becomes my
  // plots''x in the set output command. The directory that is created keeps the single quote. The
  // blank needs no care, since the whole text is one argument and no shell splits it.
  const std::string quoted = (dir_ / "my plots''x").string();
  // The number is count after the increment, so it starts at 001. The kind of a scatter names both
  // parameters, while that of a histogram leaves out the "no".
  const char* names[] = {"001-B.png", "002-Nt1x2.png", "003-Nx1.png"};
  ASSERT_EQ(runs(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        read_lines(dir_ / ("run." + std::to_string(i + 1))),
        (std::vector<std::string>{
            "-e", "set terminal png size 800,600; set output '" + quoted + "/" + names[i] + "'",
            "4.tmp"}));
  }
  // The script itself stays as it is for a window.
  EXPECT_EQ(read_file(dir_ / "script.1"),
            expected_analysis_script(kAnalysisCases[1],
                                     " set xrange [        0.0000000000:        1.0000000000]"));
}

TEST_F(Plots, TheSettingNoneWritesTheScriptAndRunsNothing) {
  // A program that happens to be called "none" must not be run either.
  write_script(dir_ / "none", "touch \"$(dirname \"$0\")/ran\"\n");
  // With the directory first in PATH, a lookup of "none" would find the script just written, and
  // the file "ran" would give it away. The missing png directory shows that this setting is acted
  // on before the directory is created.
  setenv("PATH", (dir_.string() + ":" + std::getenv("PATH")).c_str(), 1);
  setenv("BRELVAN_GNUPLOT", "none", 1);
  setenv("BRELVAN_PLOTS", (dir_ / "png").c_str(), 1);
  Plotter plotter = Plotter::from_environment();
  plot1(plotter, 0, 'A', Fitreg{0.0f, 1.0f});
  EXPECT_TRUE(fs::exists("4.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_FALSE(fs::exists(dir_ / "png"));
}

TEST_F(Plots, AMissingPlottingProgramIsToldOnceAndTheDialogueGoesOn) {
  // The first name has no slash and is searched for along PATH; the second is a path that is tried
  // directly. Both end in the same system error. Each gets a new Plotter, whose told_not_started
  // begins false, so one message is due per command although two plots are asked for.
  for (const char* command : {"brelvan-no-such-plotting-program", "/no/such/dir/gnuplot"}) {
    SCOPED_TRACE(command);
    Plotter plotter;
    plotter.command = command;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    plot1(plotter, 0, 'I', Fitreg{});
    plot1(plotter, 0, 'I', Fitreg{});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, std::string("brelvan: cannot start the plotting program \"") + command +
                       "\" (setting BRELVAN_GNUPLOT): No such file or directory; the analysis "
                       "goes on without plots\n");
    EXPECT_EQ(plotter.count, 2);
    EXPECT_EQ(read_file("4.tmp"), expected_analysis_script(kAnalysisCases[8], ""));
  }
}

TEST_F(Plots, APlotDirectoryThatCannotBeMadeIsToldOnceAndNothingIsRendered) {
  write_text(dir_ / "a file", "");
  struct Case {
    std::string dir, why;
  };
  // The three cases fail in mkdir for different reasons: the parent is missing, and just one level
  // is created; the parent is a regular file; the path itself is a regular file. The message must
  // carry the system's text for each.
  const Case cases[] = {
      {(dir_ / "missing" / "png").string(), "No such file or directory"},
      {(dir_ / "a file" / "png").string(), "Not a directory"},
      {(dir_ / "a file").string(), "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // Removes the recorder's count, so that runs() speaks for this case alone. Removing a file
    // that is not there is no error.
    fs::remove(dir_ / "runs");
    Plotter plotter;
    plotter.command = recorder();
    plotter.png_dir = c.dir;
    ::testing::internal::CaptureStderr();
    plot1(plotter, 0, 'I', Fitreg{});
    plotb(plotter, "x1", "no", 10, Fitres{}, Bstats{}, Bscaly{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "brelvan: cannot write plots into the directory \"" + c.dir +
                       "\" (setting BRELVAN_PLOTS): " + c.why +
                       "; the analysis goes on without plots\n");
    // A plotting program told to write into it would render the image onto standard output.
    EXPECT_EQ(runs(), 0);
    // Skipping the command does not skip the rest: the scripts are written and the plots are
    // counted, so numbering does not depend on whether a picture could be made.
    EXPECT_EQ(plotter.count, 2);
    EXPECT_TRUE(fs::exists("5.tmp"));
  }
}

// Where the plotting program's standard input leads, as it sees it.
std::string input_of_plotting_program(const fs::path& dir, int input) {
  // readlink is a child of the script and inherits its descriptor 0, so the link under /proc names
  // the very input that the plotting program got. This needs a system with Linux's /proc.
  write_script(dir / "where", "readlink /proc/self/fd/0 > \"$(dirname \"$0\")/input\"\n");
  Plotter plotter;
  plotter.command = (dir / "where").string();
  // The test's own standard input is swapped for the time of one plot and put back before anything
  // else happens. plot1 waits for the program, so the answer is complete when it is read.
  const int saved = dup(0);
  dup2(input, 0);
  plot1(plotter, 0, 'I', Fitreg{});
  dup2(saved, 0);
  close(saved);
  std::string seen = read_file(dir / "input");
  if (!seen.empty() && seen.back() == '\n') seen.pop_back();
  return seen;
}

// Neither a pipe nor a regular file is a terminal, so both must be replaced by /dev/null. Passed
// on unchanged, they would show up here as a pipe or as the path of answers.txt.
TEST_F(Plots, ThePlottingProgramReadsNothingFromAPipeOrAFile) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(input_of_plotting_program(dir_, pipe_ends[0]), "/dev/null");
  close(pipe_ends[0]);
  close(pipe_ends[1]);

  write_text("answers.txt", "c\n");
  const int file = open("answers.txt", O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(input_of_plotting_program(dir_, file), "/dev/null");
  close(file);
}

TEST_F(Plots, ThePlottingProgramReadsTheTerminalThatIsTheStandardInput) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The other side can be opened only after grantpt and unlockpt, and this descriptor stays open
  // until the program has run.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal here (/dev/pts not mounted?)";
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  // ptsname may return a static buffer, so the name is copied at once. It is also the path that
  // readlink reports for the side opened next.
  const std::string name = ptsname(terminal);
  const int side = open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  EXPECT_EQ(input_of_plotting_program(dir_, side), name);
  close(side);
  close(terminal);
}

TEST_F(Plots, OutputWrittenBeforeAPlotReachesTheConsoleBeforeThePlottingProgramSpeaks) {
  write_script(dir_ / "speaker", "echo plotting\n");
  Plotter plotter;
  plotter.command = (dir_ / "speaker").string();

  // Text still buffered from before must leave first, or it would end up in console.txt once
  // descriptor 1 is redirected.
  std::fflush(stdout);
  const int console = dup(1);
  const int file = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  // The plotting program inherits descriptor 1 and with it the same file position, so its line
  // lands after whatever has been flushed by then. If plotgn did not flush, "plotting" would come
  // first in the file.
  dup2(file, 1);
  close(file);
  std::cout << " before the plot\n";  // no flush: stdout to a file is fully buffered
  plot1(plotter, 0, 'I', Fitreg{});
  std::cout << " after the plot\n";
  // The closing text must reach the file while descriptor 1 still leads there; after the next dup2
  // it would go to the real output.
  std::cout.flush();
  std::fflush(stdout);
  dup2(console, 1);
  close(console);

  EXPECT_EQ(read_file("console.txt"), " before the plot\nplotting\n after the plot\n");
}

// Data files in the layouts their writers use, a few plausible lines each.
std::string number_row(std::initializer_list<double> values, bool leading_blank) {
  std::string s;
  char field[64];
  for (double v : values) {
    std::snprintf(field, sizeof field, leading_blank ? " %20.10f" : "%20.10f ", v);
    s += field;
  }
  return s + "\n";
}
std::string rows(std::initializer_list<std::initializer_list<double>> table,
                 bool leading_blank = false) {
  std::string s;
  // In both layouts a row starts with a blank and its numbers are 20 wide with a blank between
  // them. They differ at the end of the row, where the layout without leading blanks leaves one
  // behind the last number.
  for (const auto& r : table) s += (leading_blank ? "" : " ") + number_row(r, leading_blank);
  return s;
}

// A histogram file: the outline of two bins plus the range-setting corner points.
std::string histogram(const std::string& header, double lo, double w, double h1, double h2) {
  // The corner points widen the automatic axis ranges around the bins. With lo = -1.5, w = 1.5 and
  // heights 4 and 2, range is 3 and top is 5, so the corners lie at x = -3 and 6 and at y = 0 and
  // 5. They fill columns 3 to 6 of the first two rows; the later rows carry the outline alone.
  const double range = 2 * w, top = 1.25 * (h1 > h2 ? h1 : h2);
  return header + "\n" +
         rows({{lo, 0, lo - 0.5 * range, 0, lo + 2.5 * range, 0},
               {lo, h1, lo - 0.5 * range, top, lo + 2.5 * range, top},
               {lo + w, h1},
               {lo + w, 0},
               {lo + w, 0},
               {lo + w, h2},
               {lo + 2 * w, h2},
               {lo + 2 * w, 0}});
}

void write_plot_data() {
  const std::string series = rows({{1, 0.1}, {2, -0.2}, {3, 0.05}, {4, 1.9}, {5, 2.1}, {6, 2.0}});
  write_text("1.tmp", series);
  write_text("rampaves.dat", "#_output_divaruvi.exe:_smoothed_average_knn=0003\n" +
                                 rows({{2, -0.0167}, {3, 0.583}, {4, 1.35}, {5, 2.0}}));
  write_text("rampstds.dat", "#_output_divaruvi.exe:_smoothed_standard_deviation_knn=0003\n" +
                                 rows({{2, 0.16}, {3, 1.2}, {4, 1.1}, {5, 0.1}}));
  write_text(
      "rampstdc.dat",
      "#_output_divaruvi.exe:_smoothed_standard_deviation-brelvan_co    rrected_knn=       3\n" +
          rows({{2, 0.15}, {3, 0.13}, {4, 0.12}, {5, 0.1}}));
  write_text("rampstdp.dat", "#_output_divaruvi.exe:_pre-defined_std\n" +
                                 rows({{1, 0.1}, {1, 0.1}, {6, 0.1}, {6, 0.1}}));
  write_text("3.tmp", rows({{1, 0}, {2, 0}, {3, 0}, {3, 0}, {4, 2}, {4, 2}, {5, 2}, {6, 2}}));
  // Columns 1 to 4 are the ends of the two search intervals, and column 5 is the height. Two rows
  // make each a vertical line, from the smallest value of the series, -0.2, to the largest, 2.1.
  write_text("2.tmp", rows({{2, 3.5, 3.5, 5, -0.2}, {2, 3.5, 3.5, 5, 2.1}}));
  write_text("ramphist.dat", histogram("#_output_divaruvi.exe:_e_histogram", -1.5, 1.5, 4, 2));
  write_text("rampprob.dat",
             "#_output_divaruvi.exe:_e_normal_probability_plot\n" +
                 rows({{-1.2, -1.1}, {-0.3, -0.4}, {0.2, 0.1}, {0.5, 0.6}, {1.4, 1.2}}));
  // Column 5 repeats column 4 of the row before. The first row has no predecessor and therefore
  // four columns, which kind L, plotting 5 against 4, has to cope with.
  write_text("brelvan.dat", "#_output_divaruvi.exe:_fit:_t_x_xfit_r(i)_r(i-1)_weighted-res\n" +
                                rows({{1, 0.1, 0, 1.0}}, true) +
                                rows({{2, -0.2, 0, -2.0, 1.0},
                                      {3, 0.05, 0, 0.5, -2.0},
                                      {4, 1.9, 2, -1.0, 0.5},
                                      {5, 2.1, 2, 1.0, -1.0},
                                      {6, 2.0, 2, 0.0, 1.0}},
                                     true));
  write_text("rampbn.dat",
             "#_output_divaruvi.exe:_block_bootstrap_result\n" + rows({{3.0, 0.01, 4.0, 2.02},
                                                                       {2.0, -0.03, 4.0, 1.98},
                                                                       {3.0, 0.02, 5.0, 2.05},
                                                                       {2.0, 0.00, 4.0, 2.01}},
                                                                      true));
  write_text("rampbnx1.dat",
             histogram("#_output_divaruvi.exe:_bootstrap_histogram_nx1", -0.03, 0.025, 2, 2));
}

// gnuplot's messages in one run that are not its complaint about the closing pause line (a
// windowless gnuplot cannot wait for a key). It names a script line as "4.tmp" line K.
std::vector<std::string> unexpected_messages(const std::string& err, int pause_line) {
  std::vector<std::string> unexpected;
  std::istringstream in(err);
  const std::string pause_mark = "\"4.tmp\" line " + std::to_string(pause_line) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    if (line.rfind(pause_mark, 0) == 0) continue;
    if (line.find_first_not_of(" ^") == std::string::npos) continue;        // a caret under it
    if (line == "pause mouse key" || line == " pause mouse key") continue;  // its echo
    unexpected.push_back(line);
  }
  return unexpected;
}

TEST_F(Plots, RealGnuplotRendersEveryPlotWithoutComplaint) {
  const fs::path gnuplot = "/usr/bin/gnuplot";
  if (!fs::exists(gnuplot)) GTEST_SKIP() << "/usr/bin/gnuplot is not installed (CI installs it)";
  const fs::path log = dir_ / "gnuplot.log";
  // Passes the arguments on unchanged and appends the error output to a log, since the test cannot
  // capture it from the started program otherwise. Appending keeps the messages of earlier runs in
  // place, which the offset "seen" relies on.
  write_script(dir_ / "gnuplot-logged",
               "exec " + gnuplot.string() + " \"$@\" </dev/null 2>>'" + log.string() + "'\n");
  write_plot_data();
  const fs::path png_dir = dir_ / "png out'put";
  setenv("BRELVAN_GNUPLOT", (dir_ / "gnuplot-logged").c_str(), 1);
  setenv("BRELVAN_PLOTS", png_dir.c_str(), 1);
  Plotter plotter = Plotter::from_environment();

  Fitres fitres{3.0f, 0.0f, 4.0f, 2.0f};
  Bstats bstats;
  bstats.x1med = 0.01f, bstats.x1mad = 0.01f;
  bstats.t1min = 2.0f, bstats.t1max = 3.0f, bstats.x2min = 1.98f, bstats.x2max = 2.05f;
  Bscaly bscaly;
  bscaly.ymaxx1 = 2.5f;

  std::vector<std::string> pngs;
  std::size_t seen = 0;
  // Must be called right after its plot: the number of the pause line is the line count of the
  // current 4.tmp, and the part of the log after "seen" belongs to that run alone.
  auto check_run = [&](const std::string& name) {
    pngs.push_back(name);
    const std::string all = read_file(log);
    const std::string err = all.substr(seen);
    seen = all.size();
    const int pause_line = int(read_lines("4.tmp").size());
    for (const std::string& m : unexpected_messages(err, pause_line))
      ADD_FAILURE() << name << ": gnuplot says: " << m;
  };
  int number = 0;
  // Counts in step with plotter.count, so it has to be called once per plot and in the same order.
  auto png_name = [&](const std::string& kind) {
    char s[32];
    std::snprintf(s, sizeof s, "%03d-%s.png", ++number, kind.c_str());
    return std::string(s);
  };
  for (const AnalysisCase& c : kAnalysisCases) {
    plot1(plotter, c.n < 0 ? 0 : 3, c.kind, Fitreg{1.0f, 6.0f});
    check_run(png_name(std::string(1, c.kind)));
  }
  plotb(plotter, "x1", "no", 4, fitres, bstats, bscaly);
  check_run(png_name("Nx1"));
  plotb(plotter, "t1", "x2", 4, fitres, bstats, bscaly);
  check_run(png_name("Nt1x2"));

  for (const std::string& name : pngs) {
    SCOPED_TRACE(name);
    const fs::path png = png_dir / name;
    ASSERT_TRUE(fs::exists(png));
    // A size above 1000 bytes rules out an empty or cut-off file, and the first four bytes are
    // those with which every PNG file begins.
    EXPECT_GT(fs::file_size(png), 1000u);
    EXPECT_EQ(read_file(png).substr(0, 4), "\x89PNG");
  }
}

}  // namespace
}  // namespace brelvan
