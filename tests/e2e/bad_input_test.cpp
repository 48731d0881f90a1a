// Bad input of every kind and failing file systems, through the built program. A malformed
// number or the end of input stops the program with status 2 and one line on standard error
// that says what was expected; a value out of range is refused or clamped; a file that cannot be
// written is named; and in every case the files completed before stay as they were, with no
// temporary file left behind.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

namespace fs = std::filesystem;

// The 1.tmp lines of a series text, formatted here from the float values independently of the
// program's field writer.
std::vector<std::string> series_copy(const std::string& series) {
  std::vector<std::string> rows;
  std::istringstream in(series);
  for (std::string line; std::getline(in, line);) {
    double t = 0, x = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &t, &x) != 2) continue;
    char row[64];
    std::snprintf(row, sizeof row, " %20.10f %20.10f ", static_cast<double>(static_cast<float>(t)),
                  static_cast<double>(static_cast<float>(x)));
    rows.push_back(row);
  }
  return rows;
}

int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

const std::vector<std::string> kNone;

class BadInputTest : public SessionTest {
 protected:
  // Names left by an output file that was never committed: the target name and six characters.
  std::vector<std::string> temporaries(const fs::path& dir) {
    static const std::regex temp(R"(.*\.(dat|tmp)\.[A-Za-z0-9]{6})");
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, temp)) found.push_back(name);
    }
    return found;
  }

  // Runs a shell command in the test directory; returns its exit status.
  int shell(const std::string& command) {
    const std::string cmd = "cd '" + dir_.string() + "' && " + command;
    return exit_status(std::system(cmd.c_str()));
  }
};

// The exactly-one-line rule for standard error.
::testing::AssertionResult one_line(const std::string& err) {
  if (!err.empty() && err.find('\n') == err.size() - 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error is not one line: [" << err << "]";
}

// ---------------------------------------------------------------------------------------------
// Every prompt, at the end of input and given a malformed number.

struct PromptCase {
  const char* name;
  std::string answers;  // after the file name, up to the prompt
  const char* what;     // what the prompt waits for, as the message names it
  const char* bad;      // a malformed answer ("" where the prompt reads no number)
  const char* kind;     // "a number" or "a whole number"
  const char* kept;     // a file completed before the prompt
  int kept_lines;
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kToRegressionMenu = "c\nc\n1\n-1e9 1e9 -1e9 1e9\n";
std::string after_fit(const char* more) { return std::string(kToRegressionMenu) + more; }

// 40 points: rampaves.dat has 41 lines, brelvan.dat 41 (the whole series is fitted), rampbn.dat
// 13 after a bootstrap of 12 resamples.
const std::vector<PromptCase>& prompts() {
  static const std::vector<PromptCase> cases = {
      {"DetectionMenu", "", "an answer to the Detection menu", "", "", "rampaves.dat", 41},
      {"LeftBoundary", "i\n", "the left boundary", "1/2", "a number", "rampaves.dat", 41},
      {"RightBoundary", "i\n5\n", "the right boundary", "abc", "a number", "rampaves.dat", 41},
      {"MeanWindow", "m\n", "a window size (knn)", "2.5", "a whole number", "rampaves.dat", 41},
      {"StdWindow", "s\n", "a window size (knn)", "1e3", "a whole number", "rampaves.dat", 41},
      {"ConstantOrRamp", "c\n", "c or r for the standard deviation", "", "", "rampaves.dat",
       41},
      {"ConstantStd", "c\nc\n", "the standard deviation s", "one", "a number", "rampaves.dat",
       41},
      // Two of the four numbers given: the read goes on over the next lines.
      {"RampStd", "c\nr\n0 1\n", "t1s, s1, t2s and s2", "2 x", "a number", "rampaves.dat", 41},
      {"Rectangle", "c\nc\n1\n", "t1l, t1r, t2l and t2r", "0 10 20 ten", "a number",
       "rampaves.dat", 41},
      {"RegressionMenu", kToRegressionMenu, "an answer to the Regression menu", "", "",
       "rampaves.dat", 41},
      {"SmoothAgain", after_fit("s\n"), "y or n", "", "", "rampaves.dat", 41},
      {"RegressionWindow", after_fit("s\ny\n"), "a window size (knn)", "-", "a whole number",
       "rampaves.dat", 41},
      {"DiagnosticsMenu", after_fit("c\n"), "an answer to the Residual diagnostics menu", "", "",
       "brelvan.dat", 41},
      {"BootstrapMenu", after_fit("c\nc\n"), "an answer to the Bootstrap menu", "", "",
       "brelvan.dat", 41},
      {"ChangeBlockLength", after_fit("c\nc\nb\n"), "y or n", "", "", "brelvan.dat", 41},
      {"BlockLength", after_fit("c\nc\nb\ny\n"), "the block length l", "four", "a whole number",
       "brelvan.dat", 41},
      {"Resamples", after_fit("c\nc\nb\nn\n"), "the number of resamples B", "1e2",
       "a whole number", "brelvan.dat", 41},
      {"PlotOrContinue", after_fit("c\nc\nb\nn\n12\n"), "c or n", "", "", "rampbn.dat", 13},
      {"FirstPlotVariable", after_fit("c\nc\nb\nn\n12\nn\n"), "the first variable to plot", "",
       "", "rampbn.dat", 13},
      {"SecondPlotVariable", after_fit("c\nc\nb\nn\n12\nn\nt1\n"), "the second variable to plot",
       "", "", "rampbn.dat", 13},
  };
  return cases;
}

std::vector<PromptCase> numeric_prompts() {
  std::vector<PromptCase> numeric;
  for (const PromptCase& c : prompts())
    if (*c.bad != '\0') numeric.push_back(c);
  return numeric;
}

std::string case_name(const ::testing::TestParamInfo<PromptCase>& info) {
  return info.param.name;
}

class EndOfInputTest : public BadInputTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(EndOfInputTest, StopsWithOneLineSayingWhatWasExpectedAndKeepsTheFiles) {
  const PromptCase& c = GetParam();
  const std::string series = noisy_ramp(40);
  Outcome r = run(series, "series.txt\n" + c.answers);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("brelvan: end of input while waiting for ") + c.what + "\n");
  EXPECT_EQ(lines("1.tmp"), series_copy(series));
  EXPECT_EQ(static_cast<int>(lines(c.kept).size()), c.kept_lines) << c.kept;
  EXPECT_EQ(temporaries(dir_), kNone);
}

INSTANTIATE_TEST_SUITE_P(EveryPrompt, EndOfInputTest, ::testing::ValuesIn(prompts()), case_name);

class MalformedNumberTest : public BadInputTest,
                            public ::testing::WithParamInterface<PromptCase> {};

TEST_P(MalformedNumberTest, StopsWithOneLineNamingTheFieldAndKeepsTheFiles) {
  const PromptCase& c = GetParam();
  const std::string series = noisy_ramp(40);
  Outcome r = run(series, "series.txt\n" + c.answers + c.bad + "\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(one_line(r.err));
  EXPECT_NE(r.err.find(std::string(" is not ") + c.kind + " (expected " + c.what + ")\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lines("1.tmp"), series_copy(series));
  EXPECT_EQ(static_cast<int>(lines(c.kept).size()), c.kept_lines) << c.kept;
  EXPECT_EQ(temporaries(dir_), kNone);
}

INSTANTIATE_TEST_SUITE_P(EveryNumericPrompt, MalformedNumberTest,
                         ::testing::ValuesIn(numeric_prompts()), case_name);

// ---------------------------------------------------------------------------------------------
// The series file: names that lead nowhere, files that hold no series.

struct FileCase {
  const char* name;
  const char* create;   // a file made before the run ("" none)
  std::string content;  // its bytes
  char special;         // 'd': make a directory of that name instead, 'p': a FIFO
  std::string typed;    // the answer to the file-name prompt ("" for the end of input)
  const char* message;  // part of the one line on standard error
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SeriesFileTest : public BadInputTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SeriesFileTest, IsRefusedWithOneLineAndNothingWritten) {
  const FileCase& c = GetParam();
  if (c.special == 'd')
    fs::create_directory(dir_ / c.create);
  else if (c.special == 'p')
    ASSERT_EQ(mkfifo((dir_ / c.create).c_str(), 0600), 0);
  else if (*c.create != '\0')
    write_text(dir_ / c.create, c.content);
  Outcome r = run("", c.typed.empty() ? "" : c.typed + "\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(one_line(r.err));
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
  EXPECT_FALSE(exists("1.tmp"));
  EXPECT_FALSE(exists("rampaves.dat"));
  EXPECT_EQ(temporaries(dir_), kNone);
  EXPECT_TRUE(r.plots.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, SeriesFileTest,
    ::testing::Values(
        FileCase{"EndOfInput", "", "", ' ', "",
                 "brelvan: end of input while waiting for the series file name\n"},
        FileCase{"EmptyFile", "empty.txt", "", ' ', "empty.txt",
                 "the series file empty.txt holds 0 usable points, at least 4 are needed\n"},
        FileCase{"BinaryFile", "data.bin", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\n1 1\n", 17),
                 ' ', "data.bin", "holds 0 usable points, at least 4 are needed (reading "
                 "stopped at line 1, which is not a time-value pair)\n"},
        FileCase{"Directory", "adir", "", 'd', "adir",
                 "cannot read the series file adir: it is a directory\n"},
        // Without a writer a FIFO would block the program for ever; a device of endless bytes
        // would take all memory.
        FileCase{"Fifo", "pipe", "", 'p', "pipe",
                 "cannot read the series file pipe: it is not a regular file\n"},
        FileCase{"EndlessDevice", "", "", ' ', "/dev/zero",
                 "cannot read the series file /dev/zero: it is not a regular file\n"},
        FileCase{"MissingFile", "", "", ' ', "nothere.txt",
                 "cannot open the series file nothere.txt: No such file or directory\n"},
        FileCase{"MillionCharacterName", "", "", ' ', std::string(1000000, 'n'),
                 ": File name too long\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputTest, NameWithBlanksIsOpenedAsTyped) {
  write_text(dir_ / "my series.txt", noisy_ramp(8));
  Outcome r = run("", "my series.txt  \n");
  EXPECT_EQ(r.err, "brelvan: end of input while waiting for an answer to the Detection menu\n");
  EXPECT_NE(r.out.find(" Data file:     my series.txt" + std::string(22, ' ') + "\n"),
            std::string::npos);
  EXPECT_EQ(lines("1.tmp"), series_copy(noisy_ramp(8)));
}

// ---------------------------------------------------------------------------------------------
// Series lines that are very long or hold numbers beyond the float range.

struct SeriesCase {
  const char* name;
  std::string series;
  std::string kept;  // the pairs that are loaded
  const char* note;  // the note on standard error before the end-of-input line ("" none)
};
void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class SeriesLineTest : public BadInputTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(SeriesLineTest, KeepsTheReadablePairsAndNotesTheOthers) {
  const SeriesCase& c = GetParam();
  Outcome r = run(c.series, "series.txt\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string(c.note) +
                       "brelvan: end of input while waiting for an answer to the Detection menu\n");
  EXPECT_EQ(lines("1.tmp"), series_copy(c.kept));
}

const std::string kFour = "1 1\n2 2\n4 4\n5 5\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, SeriesLineTest,
    ::testing::Values(
        SeriesCase{"MillionBlanksBeforeAPair", "1 1\n2 2\n" + std::string(1000000, ' ') +
                   "3 3\n4 4\n5 5\n", "1 1\n2 2\n3 3\n4 4\n5 5\n", ""},
        SeriesCase{"MillionDigitValue", "1 1\n2 2\n3 " + std::string(1000000, '9') + "\n4 4\n5 5\n",
                   kFour,
                   "brelvan: 1 pair of series.txt with a time or value that is not a finite number "
                   "was left out (the first at line 3)\n"},
        SeriesCase{"ValueBeyondFloat", "1 1\n2 2\n3 1e39\n4 4\n5 5\n", kFour,
                   "brelvan: 1 pair of series.txt with a time or value that is not a finite number "
                   "was left out (the first at line 3)\n"},
        SeriesCase{"TimesBeyondFloat", "-1e39 0\n1 1\n2 2\n4 4\n5 5\n-3.5e38 9\n", kFour,
                   "brelvan: 2 pairs of series.txt with a time or value that is not a finite "
                   "number were left out (the first at line 1)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Values out of range at the prompts: refused and asked again, or clamped. Each session is
// compared with one that types the value it should come to; both end with the result file.

struct RangeCase {
  const char* name;
  std::string odd;         // answers after the file name, with the odd value
  std::string plain;       // the same session with the value it comes to
  const char* prompt;      // the prompt line of the odd value
  int prompts;             // how often it is shown in the odd session
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// Detection answers, std prescription, rectangle, then diagnostics, a bootstrap and exit.
std::string session(const std::string& detection, const std::string& std_answers,
                    const std::string& rectangle) {
  return detection + "c\n" + std_answers + rectangle + "c\nc\nb\nn\n12\nc\nx\n";
}
const std::string kWhole = "-1e9 1e9 -1e9 1e9\n";

class RangeTest : public BadInputTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, OddValueEndsWhereThePlainOneDoes) {
  const RangeCase& c = GetParam();
  Outcome plain = run(noisy_ramp(40), "series.txt\n" + c.plain);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string result = file("rampout.dat");
  const std::string estimates = file("rampbn.dat");
  Outcome odd = run(noisy_ramp(40), "series.txt\n" + c.odd);
  ASSERT_EQ(odd.status, 0) << odd.err.substr(0, 300);
  EXPECT_EQ(count_of(odd.out, c.prompt), c.prompts);
  EXPECT_EQ(file("rampout.dat"), result);
  EXPECT_EQ(file("rampbn.dat"), estimates);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, RangeTest,
    ::testing::Values(
        RangeCase{"BoundariesBeyondFloatAreClamped", session("i\n-1e39\n1e39\n", "c\n1\n", kWhole),
                  session("o\n", "c\n1\n", kWhole), " Right boundary:\n", 1},
        RangeCase{"MillionDigitBoundariesAreClamped",
                  session("i\n-1" + std::string(1000000, '0') + "\n1" +
                              std::string(1000000, '0') + "\n",
                          "c\n1\n", kWhole),
                  session("o\n", "c\n1\n", kWhole), " Right boundary:\n", 1},
        RangeCase{"StdBeyondFloatIsAskedAgain", session("", "c\n1e39\n-1e39\n1\n", kWhole),
                  session("", "c\n1\n", kWhole), " s:\n", 3},
        RangeCase{"RampStdBeyondFloatIsAskedAgain",
                  session("", "r\n0 1e39 40 1\n0 1 1e39 2\n0 1 40 2\n", kWhole),
                  session("", "r\n0 1 40 2\n", kWhole), " t1s ,s1 ,t2s ,s2:\n", 3},
        RangeCase{"RectangleBeyondFloatIsClamped",
                  session("", "c\n1\n", "-1e39 1e39 -1e39 1e39\n"), session("", "c\n1\n", kWhole),
                  " t1l, t1r, t2l, t2r:\n", 1},
        RangeCase{"MillionCharacterAnswerIsItsFirstCharacter",
                  session("m" + std::string(1000000, 'x') + "\n5\n", "c\n1\n", kWhole),
                  session("m\n5\n", "c\n1\n", kWhole), " knn - mean:    1 < [integer] < ", 1},
        RangeCase{"MillionBlanksBeforeAWindow",
                  session("m\n" + std::string(1000000, ' ') + "5\n", "c\n1\n", kWhole),
                  session("m\n5\n", "c\n1\n", kWhole), " knn - mean:    1 < [integer] < ", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Whole analyses at the edges of the series length.

TEST_F(BadInputTest, FourPointsGoThroughTheWholeAnalysis) {
  Outcome r = run("1 0\n2 0.1\n3 5\n4 5.2\n",
                  "series.txt\n" + after_fit("c\nc\nb\nn\n5\nc\nx\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines("rampbn.dat").size(), 6u);
  const std::string out = file("rampout.dat");
  EXPECT_EQ(out.rfind(" #_output_divaruvi.exe: result\n", 0), 0u);
  EXPECT_NE(out.find("=      4 points\n"), std::string::npos);
  EXPECT_NE(out.find("MBB,  B =     5,  l = "), std::string::npos);
  // The table ends with the x2 row and its blank line.
  const auto rows = lines("rampout.dat");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2].substr(0, 2), "x2");
  EXPECT_EQ(rows.back(), " ");
  EXPECT_EQ(temporaries(dir_), kNone);
}

TEST_F(BadInputTest, SeriesBeyondSevenThousandPointsIsAnalysed) {
  std::string series;
  for (int i = 0; i < 9000; ++i) {
    const double level = i <= 4000 ? 0.0 : i >= 4010 ? 5.0 : 0.5 * (i - 4000);
    char line[64];
    std::snprintf(line, sizeof line, "%d %.4f\n", i, level + 0.3 * std::sin(1.7 * i));
    series += line;
  }
  // A small rectangle around the ramp keeps the refits short.
  Outcome r = run(series, "series.txt\nc\nc\n0.3\n3995 4005 4005 4015\nc\nc\nb\nn\n10\nc\nx\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines("1.tmp").size(), 9000u);
  EXPECT_EQ(lines("brelvan.dat").size(), 9001u);
  EXPECT_EQ(lines("rampbn.dat").size(), 11u);
  EXPECT_NE(file("rampout.dat").find("=   9000 points\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// File systems that refuse writes.

// The prefix that runs a command as an unprivileged user when the tests run as root (for whom
// permissions do not stop writes); "" when not root; nullopt when root cannot drop privileges.
std::optional<std::string> unprivileged() {
  if (geteuid() != 0) return std::string();
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0)
    return std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ");
  return std::nullopt;
}

TEST_F(BadInputTest, UnwritableWorkingDirectoryStopsWithTheFileNamed) {
  const std::optional<std::string> as_user = unprivileged();
  if (!as_user) GTEST_SKIP() << "running as root without setpriv: permissions cannot be tested";
  // The unprivileged user needs to reach the directory and a copy of the program.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(BRELVAN_BINARY, dir_ / "brelvan");
  fs::create_directory(dir_ / "locked");
  write_text(dir_ / "locked" / "series.txt", noisy_ramp(10));
  write_text(dir_ / "answers.txt", "series.txt\nc\n");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  if (shell(*as_user + "test -x brelvan -a -r locked/series.txt") != 0)
    GTEST_SKIP() << "the test directory " << dir_ << " is out of an unprivileged user's reach";
  const int status = shell("cd locked && BRELVAN_GNUPLOT=none " + *as_user +
                           "../brelvan < ../answers.txt > ../stdout.txt 2> ../stderr.txt");
  EXPECT_EQ(status, 2);
  const std::string err = file("stderr.txt");
  EXPECT_TRUE(one_line(err));
  EXPECT_EQ(err, "brelvan: cannot create 1.tmp: Permission denied\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_ / "locked"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"series.txt"});
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

// A write that fails half-way: the program runs under a file-size limit (with the signal for
// it ignored, so that the write fails with "File too large" instead of killing the process).
// The limit of 16 blocks of 512 bytes lets the early files of the second series through and
// stops the one named.
struct LimitCase {
  const char* name;
  int first_points;   // the series of the first, unlimited run that leaves complete files
  int second_points;  // the series of the limited run
  std::string answers;
  const char* fails;  // the file that exceeds the limit
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimitTest : public BadInputTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimitTest, FailedWriteStopsWithTheFileNamedAndKeepsItsOlderVersion) {
  const LimitCase& c = GetParam();
  Outcome first = run(noisy_ramp(c.first_points), "series.txt\n" + c.answers);
  ASSERT_TRUE(exists(c.fails)) << first.err;
  const std::string older = file(c.fails);

  write_text(dir_ / "series.txt", noisy_ramp(c.second_points));
  write_text(dir_ / "answers.txt", "series.txt\n" + c.answers);
  const int status = shell("trap '' XFSZ && ulimit -f 16 && BRELVAN_GNUPLOT=none '" BRELVAN_BINARY
                           "' < answers.txt > /dev/null 2> stderr.txt");
  EXPECT_EQ(status, 2);
  const std::string err = file("stderr.txt");
  EXPECT_EQ(err, std::string("brelvan: cannot write ") + c.fails + ": File too large\n");
  EXPECT_EQ(file(c.fails), older);
  EXPECT_EQ(temporaries(dir_), kNone);
}

// 1.tmp has 44 bytes a point; with 120 points the files before brelvan.dat stay below 5.5 kB
// while brelvan.dat (106 bytes a point) needs 12.8 kB.
INSTANTIATE_TEST_SUITE_P(
    Files, FileSizeLimitTest,
    ::testing::Values(LimitCase{"SeriesCopy", 40, 400, "", "1.tmp"},
                      LimitCase{"FitFile", 40, 120, after_fit("c\nc\nx\n"), "brelvan.dat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputTest, FilesBeforeTheFailedWriteAreCompleteAfterIt) {
  // The second series of the fit-file case: its early files are whole, its fit file is not there
  // in any form.
  write_text(dir_ / "series.txt", noisy_ramp(120));
  write_text(dir_ / "answers.txt", "series.txt\n" + after_fit("c\nc\nx\n"));
  const int status = shell("trap '' XFSZ && ulimit -f 16 && BRELVAN_GNUPLOT=none '" BRELVAN_BINARY
                           "' < answers.txt > /dev/null 2> stderr.txt");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(lines("1.tmp"), series_copy(noisy_ramp(120)));
  EXPECT_EQ(lines("rampaves.dat").size(), 121u);
  EXPECT_FALSE(exists("brelvan.dat"));
  EXPECT_FALSE(exists("rampout.dat"));
  EXPECT_EQ(temporaries(dir_), kNone);
}

// ---------------------------------------------------------------------------------------------
// Command-line arguments.

TEST_F(BadInputTest, HelpNamesTheSettingsAndTheFiles) {
  EXPECT_EQ(shell("'" BRELVAN_BINARY "' --help > stdout.txt 2> stderr.txt < /dev/null"), 0);
  const std::string help = file("stdout.txt");
  EXPECT_EQ(help.rfind("usage: brelvan", 0), 0u);
  for (const char* name : {"BRELVAN_GNUPLOT", "BRELVAN_PLOTS", "BRELVAN_THREADS", "rampout.dat",
                           "brelvan.dat", "1.tmp"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
  EXPECT_EQ(file("stderr.txt"), "");
  EXPECT_FALSE(exists("1.tmp"));
}

TEST_F(BadInputTest, VersionIsOneLine) {
  EXPECT_EQ(shell("'" BRELVAN_BINARY "' --version > stdout.txt 2> stderr.txt < /dev/null"), 0);
  EXPECT_EQ(file("stdout.txt"), "brelvan 1.2\n");
  EXPECT_EQ(file("stderr.txt"), "");
}

TEST_F(BadInputTest, OtherArgumentsAreRefusedWithASuggestionWhereOneIsClose) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--bogus", "brelvan: unknown option --bogus\n"},
      {"series.txt", "brelvan: unknown command series.txt\n"},
      {"--help --version", "brelvan: --help stands alone, without further words\n"},
      {"fti", "brelvan: unknown command fti: did you mean fit?\n"},
      {"lga", "brelvan: unknown command lga: did you mean lag?\n"},
      {"--verison", "brelvan: unknown option --verison: did you mean --version?\n"},
      {"help fot", "brelvan: help knows the commands fit and lag, not fot\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell("'" BRELVAN_BINARY "' " + std::string(c.args) +
                    " > stdout.txt 2> stderr.txt < /dev/null"),
              2)
        << c.args;
    const std::string err = file("stderr.txt");
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.message) << c.args;
    EXPECT_EQ(file("stdout.txt"), "") << c.args;
  }
}

TEST_F(BadInputTest, HelpAndVersionAnswerInTheirShortAndLongForms) {
  const struct {
    const char* args;
    const char* starts;
  } cases[] = {
      {"--help", "usage: brelvan"}, {"-h", "usage: brelvan"},  {"help", "usage: brelvan"},
      {"--version", "brelvan 1.2\n"}, {"-V", "brelvan 1.2\n"},
      {"help fit", "Fits the ramp to each SERIES"}, {"help lag", "reports the lags B minus A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell("'" BRELVAN_BINARY "' " + std::string(c.args) +
                    " > stdout.txt 2> stderr.txt < /dev/null"),
              0)
        << c.args;
    const std::string out = file("stdout.txt");
    EXPECT_NE(out.find(c.starts), std::string::npos) << c.args << ": " << out.substr(0, 200);
    EXPECT_EQ(file("stderr.txt"), "") << c.args;
  }
}

TEST_F(BadInputTest, WithoutArgumentsTheProgramAsksForTheSeries) {
  Outcome r = run("", "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(" x vs t: [path + filename]\n"), std::string::npos);
  EXPECT_EQ(r.err, "brelvan: end of input while waiting for the series file name\n");
}

}  // namespace
}  // namespace brelvan::testing
