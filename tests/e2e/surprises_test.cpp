// Surprises in the input, the settings and the surroundings of a run, each told on standard
// error: one row per case, with the input, the expected status, one standard-error line that
// names the cause, and the files that must stay unchanged or be absent afterwards.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;

struct SurpriseCase {
  const char* name;        // a sentence, used as the test's name
  std::string series;      // written to series.txt ("" writes nothing)
  std::string answers;     // standard input
  std::string env;         // further NAME=value words for the environment
  int status;              // expected exit status
  std::string stderr_has;  // one line of standard error must contain this
  std::vector<std::string> absent;  // files that must not exist afterwards
};

[[maybe_unused]] std::string case_name(const ::testing::TestParamInfo<SurpriseCase>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
  return s;
}

void PrintTo(const SurpriseCase& c, std::ostream* os) { *os << c.name; }

class SurpriseTest : public SessionTest, public ::testing::WithParamInterface<SurpriseCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SurpriseTest);

TEST_P(SurpriseTest, IsToldOnStandardErrorAndLosesNothing) {
  const SurpriseCase& c = GetParam();
  const Outcome r = run(c.series, c.answers, c.env);
  EXPECT_EQ(r.status, c.status) << r.err;
  bool named = false;
  for (std::size_t at = 0; at < r.err.size();) {
    const std::size_t end = r.err.find('\n', at);
    const std::string line = r.err.substr(at, end == std::string::npos ? end : end - at);
    if (line.find(c.stderr_has) != std::string::npos) named = true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_TRUE(named) << "no line of standard error contains \"" << c.stderr_has << "\":\n"
                     << r.err;
  for (const std::string& name : c.absent) EXPECT_FALSE(exists(name)) << name;
}

// ---------------------------------------------------------------------------------------------
// The plotting program and the plot settings.

// A whole session: start-up, a constant prescription, a fit, a block bootstrap of 20 resamples,
// the result report.
std::string plotted_session() { return to_regression_menu() + "c\nc\nb\nn\n20\nc\nx\n"; }

const SurpriseCase kPlotCases[] = {
    {"A plotting program that is not installed is named with its setting", noisy_ramp(),
     plotted_session(), "BRELVAN_GNUPLOT=brelvan-no-such-plotter", 0,
     "brelvan: cannot start the plotting program \"brelvan-no-such-plotter\" (setting "
     "BRELVAN_GNUPLOT): No such file or directory; the analysis goes on without plots",
     {}},
    {"A plotting program path with a typo is named with its setting", noisy_ramp(),
     plotted_session(), "BRELVAN_GNUPLOT=/usr/bin/gnuplott", 0,
     "cannot start the plotting program \"/usr/bin/gnuplott\" (setting BRELVAN_GNUPLOT)", {}},
    {"A plot directory whose parent is missing is named with its setting", noisy_ramp(),
     plotted_session(), "BRELVAN_PLOTS=no/plots", 0,
     "brelvan: cannot write plots into the directory \"no/plots\" (setting BRELVAN_PLOTS): No "
     "such file or directory; the analysis goes on without plots",
     {"no", "rec"}},
    {"A plot directory that is a file is named with its setting", noisy_ramp(), plotted_session(),
     "BRELVAN_PLOTS=series.txt", 0,
     "cannot write plots into the directory \"series.txt\" (setting BRELVAN_PLOTS)", {"rec"}},
    {"A negative thread count is named with the count used instead", noisy_ramp(),
     plotted_session(), "BRELVAN_THREADS=-1", 0,
     "brelvan: BRELVAN_THREADS=\"-1\" is not a positive whole number; the bootstrap uses the "
     "default, ",
     {}},
    {"A thread count with a letter is named with the count used instead", noisy_ramp(),
     plotted_session(), "BRELVAN_THREADS=8x", 0,
     "brelvan: BRELVAN_THREADS=\"8x\" is not a positive whole number; the bootstrap uses the "
     "default, ",
     {}},
    {"A thread count of twenty digits is named with the count used instead", noisy_ramp(),
     plotted_session(), "BRELVAN_THREADS=99999999999999999999", 0,
     "brelvan: BRELVAN_THREADS=\"99999999999999999999\" is out of range; the bootstrap uses the "
     "default, ",
     {}},
    {"A thread count of zero is named with the count used instead", noisy_ramp(),
     plotted_session(), "BRELVAN_THREADS=0", 0,
     "brelvan: BRELVAN_THREADS=\"0\" is not a positive whole number", {}},
};
INSTANTIATE_TEST_SUITE_P(Plots, SurpriseTest, ::testing::ValuesIn(kPlotCases), case_name);

// Every file a session leaves in its directory, by name, apart from the harness's own.
class PlotSettingsTest : public SessionTest {
 protected:
  std::map<std::string, std::string> session_files() {
    const std::set<std::string> harness = {"record.sh", "reader.sh", "answers.txt",
                                           "stderr.txt"};
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && harness.count(name) == 0) files[name] = file(name);
    }
    return files;
  }
  std::map<std::string, std::string> files_without_plots() {
    run(noisy_ramp(), plotted_session(), "BRELVAN_GNUPLOT=none");
    return session_files();
  }
  // File by file, so that a difference names its file.
  void expect_files(const std::map<std::string, std::string>& want) {
    const auto got = session_files();
    std::vector<std::string> got_names, want_names;
    for (const auto& [name, content] : got) got_names.push_back(name);
    for (const auto& [name, content] : want) want_names.push_back(name);
    EXPECT_EQ(got_names, want_names);
    for (const auto& [name, content] : want)
      if (got.count(name)) {
        EXPECT_EQ(got.at(name), content) << name;
      }
  }
};

TEST_F(PlotSettingsTest, APlottingProgramThatReadsALineTakesNoneOfThePipedAnswers) {
  const auto want = files_without_plots();
  ASSERT_EQ(want.count("rampout.dat"), 1u);
  // Like a windowless gnuplot at its closing pause: it waits for a line of its input.
  write_text(dir_ / "reader.sh",
             "#!/bin/sh\nif read -r line; then printf '%s\\n' \"$line\" >> taken; fi\n");
  fs::permissions(dir_ / "reader.sh", fs::perms::owner_all);
  write_text(dir_ / "answers.txt", plotted_session());
  // The answers arrive one by one, as typed, so that each is there to be taken when a plot
  // starts; all at once, the program would have read them all before its first plot.
  const std::string cmd = "cd '" + dir_.string() +
                          "' && while IFS= read -r a; do printf '%s\\n' \"$a\"; sleep 0.1; done"
                          " < answers.txt | env -u BRELVAN_PLOTS BRELVAN_GNUPLOT=./reader.sh '" +
                          BRELVAN_BINARY "' > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << file("stderr.txt");
  EXPECT_FALSE(exists("taken")) << "the plotting program took: " << file("taken");
  expect_files(want);
}

TEST_F(PlotSettingsTest, TroubleWithThePlotsIsToldOnceAndTheFilesAreThoseOfARunWithoutPlots) {
  const auto want = files_without_plots();
  struct Case {
    std::string env, told;
  };
  const Case cases[] = {
      {"BRELVAN_GNUPLOT=brelvan-no-such-plotter", "cannot start the plotting program"},
      {"BRELVAN_PLOTS=no/plots", "cannot write plots into the directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    const Outcome r = run(noisy_ramp(), plotted_session(), c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, c.told), 1) << r.err;
    EXPECT_EQ(r.plots.size(), 0u);
    expect_files(want);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading: times that floats cannot tell apart, a series cut short, files that look like
// something else, a series that cannot be fitted.

// The times of noisy_ramp moved by offset, printed with all their digits.
std::string shifted_ramp(double offset, int npoints = 40) {
  std::string s;
  for (int i = 0; i < npoints; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%.4f %d\n", offset + i + 0.25 * (i % 3), i < 20 ? 0 : 5);
    s += line;
  }
  return s;
}

const std::vector<std::string> kNoSeriesFiles = {"1.tmp", "rampaves.dat"};
const std::string kLoadOnly = "series.txt\n";  // the answers then end at the Detection menu

const SurpriseCase kLoadCases[] = {
    {"A comment half way down is told with its line and what was left unread",
     noisy_ramp(20) + "# core B\n" + noisy_ramp(20), kLoadOnly, "", 2,
     "brelvan: reading of series.txt stopped at line 21 \"# core B\", which is not a time-value "
     "pair: 20 points were read and the 20 lines after it were left unread",
     {}},
    {"A spreadsheet byte order mark is passed over", "\xEF\xBB\xBF" + noisy_ramp(40),
     kLoadOnly, "", 2, "brelvan: end of input while waiting for an answer to the Detection menu",
     {}},
    {"A UTF-16 file is refused as such",
     std::string("\xFF\xFE" "1\0 \0" "1\0\n\0" "2\0 \0" "2\0\n\0", 18), kLoadOnly, "", 2,
     "brelvan: the series file series.txt is in UTF-16 (two bytes per character): save it as "
     "plain text (UTF-8 or ASCII)",
     kNoSeriesFiles},
    {"Decimal commas are told with the pair they gave",
     "10000,5 -35,21\n10020,5 -36,1\n10040,5 -35,7\n10060,5 -34,9\n", kLoadOnly, "", 2,
     "brelvan: 4 lines of series.txt hold more than a time and a value; the first, line 1 "
     "\"10000,5 -35,21\", was read as the pair (10000, 5) and its 2 further fields were ignored "
     "(a comma separates numbers: decimals need a point)",
     {}},
    {"A value on the next line is told", "1\n0.5\n" + shifted_ramp(2, 8), kLoadOnly, "", 2,
     "brelvan: 1 pair of series.txt starts on a line holding a single number; the first, at "
     "line 1, was read as the pair (1, 0.5) with its value from line 2",
     {}},
    {"A file of one number per line is refused as such",
     "10000\n-35.51\n10020\n-36.05\n10040\n-35.65\n10060\n-34.9\n", kLoadOnly, "", 2,
     "brelvan: the series file series.txt holds one number per line (line 1: 10000), but each "
     "line must hold a time and a value",
     kNoSeriesFiles},
    {"Times that floats round together are told with the remedy", shifted_ramp(1e7), kLoadOnly,
     "", 2,
     "brelvan: 39 of the 39 time spacings in series.txt are lost or changed by more than 1 % when "
     "the times are stored as 32-bit numbers (6 times tie with the one before, so that no "
     "change point can lie between them); the first, at line 2, is 1.25 in the file and 1 as "
     "stored (subtract a reference time, such as the first, from every time)",
     {}},
    {"Times that floats store as one are refused", shifted_ramp(1e9, 8), kLoadOnly, "", 2,
     "brelvan: the times of series.txt cannot be told apart as 32-bit numbers: all 8 are stored "
     "as 1000000000 (subtract a reference time, such as the first, from every time)",
     kNoSeriesFiles},
    {"Equal times are refused at loading", "5 1\n5 2\n5 3\n5 4\n5 5\n",
     "series.txt\nc\nc\n1\n-1e9 1e9 -1e9 1e9\n", "", 2,
     "brelvan: all 5 times of series.txt are equal (5): no ramp can be fitted to a series "
     "without a time span",
     kNoSeriesFiles},
};
INSTANTIATE_TEST_SUITE_P(Loading, SurpriseTest, ::testing::ValuesIn(kLoadCases), case_name);

// ---------------------------------------------------------------------------------------------
// Refused answers in the dialogue.

// From the answer after the rectangle to the end: both menus continue, then output and exit.
const std::string kFinish = "c\nc\nx\n";
const std::string kRectangle = "-1e9 1e9 -1e9 1e9\n";
// Up to the Bootstrap menu of the 40-point ramp, whose fit interval holds every point.
const std::string kToBootstrap = to_regression_menu() + "c\nc\n";

const SurpriseCase kAnswerCases[] = {
    {"A mean window out of range names the sizes accepted", noisy_ramp(),
     "series.txt\nm\n1\n40\n5\nc\nc\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: knn = 1 refused: the window size must be a whole number from 2 to 39", {}},
    {"A standard deviation window out of range names the sizes accepted", noisy_ramp(),
     "series.txt\ns\n2\n3\nc\nc\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: knn = 2 refused: the window size must be a whole number from 3 to 39", {}},
    {"A whole number beyond 32 bits is out of range", noisy_ramp(), "series.txt\nm\n99999999999\n",
     "", 2,
     "brelvan: \"99999999999\" is out of range (whole numbers run from -2147483648 to 2147483647",
     {"rampout.dat"}},
    {"A standard deviation of zero is not positive", noisy_ramp(),
     "series.txt\nc\nc\n0\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: s = 0 refused: it is not positive; the standard deviation must be a number from "
     "5.4210115e-20 to 1.8446743e+19",
     {}},
    {"A standard deviation too small to weigh says why", noisy_ramp(),
     "series.txt\nc\nc\n1e-30\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: s = 1e-30 refused: it is so small that its weight 1/s^2 overflows", {}},
    {"A standard deviation that is not a number says so", noisy_ramp(),
     "series.txt\nc\nc\nnan\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: s = nan refused: it is not a number", {}},
    {"A prescription answer before any prescription names c and r", noisy_ramp(),
     "series.txt\nc\nq\nc\n1\n" + kRectangle + kFinish, "", 0,
     "brelvan: \"q\" refused: no standard deviation is prescribed yet; c (constant) or r (ramp) "
     "is expected",
     {}},
    {"A ramp prescription with reversed times names both", noisy_ramp(),
     "series.txt\nc\nr\n20 1 10 2\n0 1 40 2\n" + kRectangle + kFinish, "", 0,
     "brelvan: ramp prescription refused: t1s = 20 lies after t2s = 10; s1 and s2 must be numbers "
     "from 5.4210115e-20 to 1.8446743e+19, t1s and t2s finite numbers with t1s <= t2s",
     {}},
    {"A ramp prescription with an unusable s2 names it", noisy_ramp(),
     "series.txt\nc\nr\n0 1 40 -2\n0 1 40 2\n" + kRectangle + kFinish, "", 0,
     "brelvan: ramp prescription refused: s2 = -2 is not positive", {}},
    {"A ramp prescription with an infinite time names it", noisy_ramp(),
     "series.txt\nc\nr\n-inf 1 40 2\n0 1 40 2\n" + kRectangle + kFinish, "", 0,
     "brelvan: ramp prescription refused: t1s = -inf is not a finite number", {}},
    {"A t1 range between two data times says it holds none", noisy_ramp(),
     "series.txt\nc\nc\n1\n1.3 2.4 10 20\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: no data time lies between t1l = 1.3 and t1r = 2.4; each "
     "range must hold a data time of the fit interval (the fit interval runs from 0 to 39)",
     {}},
    {"A t2 range typed backwards names its bounds", noisy_ramp(),
     "series.txt\nc\nc\n1\n1 10 30 20\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: t2l = 30 lies after t2r = 20", {}},
    {"Crossing ranges name the data times where they cross", noisy_ramp(),
     "series.txt\nc\nc\n1\n20 30 1 10\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: the ranges cross: the t2 range ends at data time 9, the "
     "t1 range starts at data time 20.5",
     {}},
    {"A bound that is not a number is named", noisy_ramp(),
     "series.txt\nc\nc\n1\n1 10 nan 30\n" + kRectangle + kFinish, "", 0,
     "brelvan: search rectangle refused: t2l is not a number", {}},
    {"A refused rectangle that is never corrected loses the result file", noisy_ramp(),
     "series.txt\nc\nc\n1\n20 30 1 10\n", "", 2,
     "brelvan: search rectangle refused: the ranges cross", {"rampout.dat", "brelvan.dat"}},
    {"An answer other than y or n to the block length question is named", noisy_ramp(),
     kToBootstrap + "b\nq\nn\n10\nc\nx\n", "", 0,
     "brelvan: \"q\" refused: y or n is expected", {}},
    {"A block length of zero names the lengths accepted", noisy_ramp(),
     kToBootstrap + "b\ny\n0\n5\n10\nc\nx\n", "", 0,
     "brelvan: l = 0 refused: the block length must be a whole number from 1 to 39", {}},
    {"A block length as long as the interval is refused", noisy_ramp(),
     kToBootstrap + "b\ny\n40\n5\n10\nc\nx\n", "", 0,
     "brelvan: l = 40 refused: the block length must be a whole number from 1 to 39", {}},
    {"Too few resamples name the numbers accepted", noisy_ramp(),
     kToBootstrap + "b\nn\n1\n10\nc\nx\n", "", 0,
     "brelvan: B = 1 refused: the number of resamples must be a whole number from 2 to 2000", {}},
    {"Too many resamples name the numbers accepted", noisy_ramp(),
     kToBootstrap + "b\nn\n2001\n10\nc\nx\n", "", 0,
     "brelvan: B = 2001 refused: the number of resamples must be a whole number from 2 to 2000",
     {}},
    {"An answer other than c or n after the bootstrap is named", noisy_ramp(),
     kToBootstrap + "b\nn\n10\nC\nc\nx\n", "", 0,
     "brelvan: \"C\" refused: c (continue) or n (plot the bootstrap result) is expected", {}},
    {"An unknown variable to plot is named", noisy_ramp(),
     kToBootstrap + "b\nn\n10\nn\nT1\nc\nx\n", "", 0,
     "brelvan: variable \"T1\" refused: t1, x1, t2 or x2 is expected", {}},
    {"The same variable twice is refused", noisy_ramp(),
     kToBootstrap + "b\nn\n10\nn\nt1\nt1\nc\nx\n", "", 0,
     "brelvan: variable \"t1\" refused: it is variable 1 as well; another variable or no is "
     "expected",
     {}},
};
INSTANTIATE_TEST_SUITE_P(Answers, SurpriseTest, ::testing::ValuesIn(kAnswerCases), case_name);

// ---------------------------------------------------------------------------------------------
// Signals, standard output and the working directory.
//
// These cases need a second process at work (one that holds the directory, a pipe nobody reads),
// so they are tests of their own. How a signal removes the files being written is tested with
// the output files themselves (console/outfile_test.cpp).

// A whole session, from the series file to the result file.
std::string whole_session() { return to_regression_menu() + "c\nc\nb\nn\n12\nc\nx\n"; }

// Starts the built program in the test directory (the current one) with the harness's settings,
// standard input from the file `in`, standard output to the descriptor `out` and standard error to
// the file `err`. SIGPIPE is ignored, so that writing into a pipe nobody reads fails instead of
// ending the program. Returns the process id.
pid_t start_program(const char* in, int out, const char* err) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int input = open(in, O_RDONLY);
  const int error = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || error < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(error, 2) < 0)
    _exit(127);
  signal(SIGPIPE, SIG_IGN);
  setenv("BRELVAN_GNUPLOT", "./record.sh", 1);
  setenv("BRELVAN_PLOTS", "png", 1);
  execl(BRELVAN_BINARY, BRELVAN_BINARY, static_cast<char*>(nullptr));
  _exit(127);
}

// The exit status of a started program, -1 when a signal ended it.
int status_of(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class RunTest : public SessionTest {
 protected:
  // The data and result files in the directory, by name.
  std::map<std::string, std::string> data_files() {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file() && e.path().extension() == ".dat")
        found[e.path().filename().string()] = read_file(e.path());
    return found;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Names left by an output file that was never committed: the target name and six characters.
  std::vector<std::string> temporaries() {
    static const std::regex temp(R"(.*\.(dat|tmp)\.[A-Za-z0-9]{6})");
    std::vector<std::string> found;
    for (const std::string& name : entries())
      if (std::regex_match(name, temp)) found.push_back(name);
    return found;
  }
  std::string busy_message() {
    return "brelvan: the working directory " + fs::canonical(dir_).string() +
           " is in use by another run (it holds the directory's lock); wait for that run to end "
           "or start this one in another directory\n";
  }
};

struct OutputCase {
  const char* name;
  bool closed_pipe;   // a pipe whose reading end is closed; otherwise /dev/full
  const char* cause;  // the reason the message gives
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class StandardOutputTest : public RunTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(StandardOutputTest, FailedScreenIsToldAtTheEndWhileTheFilesAreComplete) {
  const OutputCase& c = GetParam();
  const Outcome ordinary = run(noisy_ramp(), whole_session());
  ASSERT_EQ(ordinary.status, 0) << ordinary.err;
  const std::map<std::string, std::string> files = data_files();
  ASSERT_TRUE(files.count("rampout.dat") && files.count("rampbn.dat"));
  for (const auto& [name, text] : files) fs::remove(dir_ / name);

  int out = -1;
  if (c.closed_pipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    out = ends[1];
  } else {
    out = open("/dev/full", O_WRONLY);
    if (out < 0) GTEST_SKIP() << "no writable /dev/full";
  }
  const pid_t pid = start_program("answers.txt", out, "stderr.txt");
  close(out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(status_of(pid), 2);
  EXPECT_EQ(file("stderr.txt"), std::string("brelvan: cannot write standard output: ") + c.cause +
                                    "\n");
  EXPECT_EQ(data_files(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StandardOutputTest,
    ::testing::Values(OutputCase{"FullDevice", false, "No space left on device"},
                      OutputCase{"PipeNobodyReads", true, "Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// An interrupt while the start-up writes the copy and the averages of a long series. The run is
// stopped as soon as a temporary file appears; one still there while the run stands still is a
// file being written, and the interrupt is sent then (the series is long enough for that to
// happen at the first try nearly always; a run that finished its files first is tried again).
TEST_F(RunTest, InterruptDuringALongWriteKeepsTheOlderFilesAndLeavesNoTemporary) {
  run(noisy_ramp(), "series.txt\n");  // the start-up alone, then the end of input
  ASSERT_TRUE(exists("1.tmp") && exists("rampaves.dat"));
  const std::string copy = file("1.tmp");
  const std::string aves = file("rampaves.dat");
  write_text(dir_ / "series.txt", noisy_ramp(200000));

  bool interrupted = false;
  int raw = 0;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    const int out = open("/dev/null", O_WRONLY);
    ASSERT_GE(out, 0);
    const pid_t pid = start_program("answers.txt", out, "stderr.txt");
    close(out);
    ASSERT_GT(pid, 0);
    bool ended = false;
    while (!ended && !interrupted) {
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        ended = true;
      } else if (!temporaries().empty()) {
        kill(pid, SIGSTOP);
        ASSERT_EQ(waitpid(pid, &raw, WUNTRACED), pid);
        if (!WIFSTOPPED(raw)) {
          ended = true;
        } else if (!temporaries().empty()) {
          kill(pid, SIGINT);
          interrupted = true;
        }
        kill(pid, SIGCONT);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (interrupted) {
      ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    }
  }
  ASSERT_TRUE(interrupted) << "no run was caught writing its files";
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << "status " << raw;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(file("1.tmp"), copy);
  EXPECT_EQ(file("rampaves.dat"), aves);
}

TEST_F(RunTest, RunInADirectoryHeldByAnotherStopsAtOnceWritingNothing) {
  const int holder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome r = run(noisy_ramp(), whole_session());
  close(holder);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, busy_message());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"answers.txt", "record.sh", "series.txt",
                                                 "stderr.txt", "stdout.txt"}));
}

// A directory the user may write into but not read cannot be locked: the run says so and goes on.
// Root reads every directory, so the run is made as an unprivileged user.
TEST_F(RunTest, RunInADirectoryThatCannotBeLockedIsToldAndGoesOn) {
  const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (geteuid() != 0) GTEST_SKIP() << "the test makes its run as another user";
  if (std::system((as_user + "true 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no setpriv";
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(BRELVAN_BINARY, dir_ / "brelvan");
  fs::create_directory(dir_ / "unreadable");
  write_text(dir_ / "unreadable" / "series.txt", noisy_ramp());
  write_text(dir_ / "answers.txt", whole_session());
  fs::permissions(dir_ / "unreadable", fs::perms::owner_all | fs::perms::others_write |
                                           fs::perms::others_exec);
  const std::string cmd = "cd '" + (dir_ / "unreadable").string() + "' && BRELVAN_GNUPLOT=none " +
                          as_user + "../brelvan < ../answers.txt > ../stdout.txt 2> ../stderr.txt";
  const int raw = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << file("stderr.txt");
  EXPECT_EQ(file("stderr.txt"), "brelvan: cannot lock the working directory " +
                                    fs::canonical(dir_ / "unreadable").string() +
                                    ": Permission denied; another run started there would not be "
                                    "stopped\n");
  EXPECT_TRUE(exists("unreadable/rampout.dat"));
}

TEST_F(RunTest, RunHoldsItsDirectoryUntilItEnds) {
  write_text(dir_ / "series.txt", noisy_ramp());
  ASSERT_EQ(mkfifo("answers.fifo", 0600), 0);
  const int out = open("first-stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  const pid_t first = start_program("answers.fifo", out, "first-stderr.txt");
  close(out);
  ASSERT_GT(first, 0);
  // Opened after the start, so that the first run alone has the writing end: closing it here
  // is the end of its input.
  const int answers = open("answers.fifo", O_WRONLY);
  ASSERT_GE(answers, 0);
  // The first prompt shows that the first run is under way.
  bool prompted = false;
  for (int i = 0; i < 3000 && !prompted; ++i) {
    prompted = !file("first-stdout.txt").empty();
    if (!prompted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(prompted) << "the first run never asked for its series";

  const Outcome second = run("", whole_session());
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, busy_message());
  EXPECT_EQ(second.out, "");

  const std::string rest = whole_session();
  EXPECT_EQ(write(answers, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(answers);
  EXPECT_EQ(status_of(first), 0) << file("first-stderr.txt");
  EXPECT_TRUE(exists("rampout.dat"));
  // Ended, the first run leaves the directory free for the next.
  const Outcome third = run("", whole_session());
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, file("first-stdout.txt"));
}

}  // namespace
}  // namespace brelvan::testing
