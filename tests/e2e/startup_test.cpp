// Start-up, loading and the Detection stage, driven through the program's console.

#include <string>

#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

// Ten points at uneven times with a step between 4 and 6.
const char* const kSeries =
    "1 0.1\n2 -0.1\n3.5 0.2\n4 0.0\n6 2.1\n7 1.9\n8.5 2.0\n9 2.2\n10 1.8\n12 2.0\n";

using StartupTest = SessionTest;

// The only answer is the file name, so the run loads the series, draws one plot, prints the report
// and then fails for lack of a menu answer.
TEST_F(StartupTest, BannerPromptAndFirstPlotComeBeforeTheDataReport) {
  Outcome r = run(kSeries, "series.txt\n");
  EXPECT_EQ(r.status, 2);  // the answers end at the Detection menu
  EXPECT_EQ(r.out.substr(0, 50), std::string(50, '\n'));
  EXPECT_NE(r.out.find(" " + std::string(70, '=') + "\n\n brelvan\n version 1.2 (September 2013)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(" x vs t: [path + filename]\n\n"), std::string::npos);
  ASSERT_EQ(r.plots.size(), 1u);
  EXPECT_EQ(r.plots[0], "A");
  // The name field is 35 characters wide: 10 for "series.txt" and 25 blanks.
  EXPECT_NE(r.out.find(" Data file:     series.txt" + std::string(25, ' ') + "\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(" Time interval:        [     1.000 ;      12.000 ]             =     10 points\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n Part   I : Detection\n\n Time interval"), std::string::npos);
  EXPECT_NE(r.err.find("end of input"), std::string::npos);
}

TEST_F(StartupTest, SeriesCopyAndFirstMeanFileHoldTheLoadedPoints) {
  run(kSeries, "series.txt\n");
  // Both files are read back as lines. The size assertions come first because the loop below
  // indexes aves one row ahead of copy.
  const auto copy = lines("1.tmp");
  const auto aves = lines("rampaves.dat");
  ASSERT_EQ(copy.size(), 10u);
  ASSERT_EQ(aves.size(), 11u);
  EXPECT_EQ(aves[0], "#_output_divaruvi.exe:_smoothed_average_knn=0");
  // With knn=0 nothing is averaged, so each row after the header must equal the copied point
  // exactly.
  for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(aves[i + 1], copy[i]);
  // The value 0.2 has no exact 32-bit form. The nearest float is about 0.200000003, and ten
  // decimals make that visible.
  EXPECT_EQ(copy[2], "         3.5000000000         0.2000000030 ");
  // Two columns of 21 characters and a closing blank make 43.
  EXPECT_EQ(copy[2].size(), 43u);
}

// One input text with its expected outcome. The message must appear on standard error for accepted
// series too, where it is usually the end of input at the Detection menu.
struct LoadCase {
  const char* name;
  const char* series;
  int points;  // -1: refused
  const char* message;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes of the struct.
inline void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }


class LoadingTest : public SessionTest, public ::testing::WithParamInterface<LoadCase> {};

// A refused series must stop before the first plot. An accepted one must show its point count in
// the report and leave one row per point in 1.tmp.
TEST_P(LoadingTest, LoadsOrRefusesTheSeries) {
  const LoadCase& c = GetParam();
  Outcome r = run(c.series, "series.txt\n");
  if (c.points < 0) {
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.plots.empty());
  } else {
    char count[32];
    // The count is right-aligned in six columns, as in the report, so 4 becomes "=      4 points".
    std::snprintf(count, sizeof count, "= %6d points", c.points);
    EXPECT_NE(r.out.find(count), std::string::npos) << r.out;
    EXPECT_EQ(static_cast<int>(lines("1.tmp").size()), c.points);
  }
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Reading ends for good at the first line that is not a pair, so "5 x" also hides "6 6" and four
// points remain. Pairs that are not finite are skipped instead: of seven, NaN, Inf and 1e39
// (beyond the float range) drop out and leave four. Time may stand still but not decrease.
INSTANTIATE_TEST_SUITE_P(
    Series, LoadingTest,
    ::testing::Values(
        LoadCase{"WordEndsTheSeries", "1 1\n2 2\n3 3\n4 4\n5 x\n6 6\n", 4, "end of input"},
        LoadCase{"ThirdNumberIgnored", "1 1 9\n2 2\n3 3\n4 4 5\n", 4, "end of input"},
        LoadCase{"PairContinuesOnNextLine", "1\n1\n\n2 2\n3,3\n4\t4\r\n", 4, "end of input"},
        LoadCase{"HeaderLineGivesNoPoints", "time value\n1 1\n2 2\n3 3\n4 4\n", -1,
                 "holds 0 usable points, at least 4 are needed (reading stopped at line 1"},
        LoadCase{"ThreePointsRefused", "1 1\n2 2\n3 3\n", -1, "holds 3 usable points"},
        LoadCase{"NumberThenWordOnThirdLine", "1 1\n2 2\n3 abc\n4 4\n5 5\n", -1,
                 "holds 2 usable points, at least 4 are needed (reading stopped at line 3"},
        LoadCase{"DecreasingTimeRefused", "1 1\n2 2\n1.5 3\n4 4\n5 5\n", -1,
                 "decrease at line 3"},
        LoadCase{"EqualTimesAccepted", "1 1\n2 2\n2 3\n4 4\n", 4, "end of input"},
        LoadCase{"MissingValuesLeftOut", "1 1\n2 NaN\n3 3\nInf 4\n5 5\n6 6\n7 1e39\n", 4,
                 "3 pairs of series.txt with a time or value that is not a finite number were "
                 "left out (the first at line 2)"},
        LoadCase{"EmptyFileRefused", "\n", -1, "holds 0 usable points"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, MissingFileAndDirectoryAreRefusedWithTheirNames) {
  Outcome missing = run("", "no-such-file.txt\n");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no-such-file.txt"), std::string::npos);
  // On Linux a directory can be opened for reading and fail only when it is read, so it needs a
  // check apart from that for a missing file.
  std::filesystem::create_directory(dir_ / "adir");
  Outcome directory = run("", "adir\n");
  EXPECT_EQ(directory.status, 2);
  EXPECT_NE(directory.err.find("adir"), std::string::npos);
  EXPECT_NE(directory.err.find("directory"), std::string::npos);
}

TEST_F(StartupTest, LongNameIsOpenedWholeAndReportedCutTo35Characters) {
  const std::string name = "a-rather-long-series-file-name-for-the-report.txt";
  write_text(dir_ / name, kSeries);
  // The blanks after the name are not part of the file's name, so the run succeeds only if they
  // are dropped before opening.
  Outcome r = run("", name + "  \n");
  ASSERT_EQ(r.plots.size(), 1u) << r.err;
  // The name has 49 characters. The report shows the first 35, with no padding since the field is
  // full.
  EXPECT_NE(r.out.find(" Data file:     " + name.substr(0, 35) + "\n"), std::string::npos);
}

// The answers follow the file name, and plots lists every plot of the run in order, beginning with
// the "A" of start-up.
struct MenuCase {
  const char* name;
  const char* answers;  // after the file name
  std::vector<std::string> plots;
};
inline void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }


class DetectionMenuTest : public SessionTest, public ::testing::WithParamInterface<MenuCase> {};

// A refused window draws nothing, so the exact list of plots also shows which answers were
// accepted.
TEST_P(DetectionMenuTest, ShowsThePlotOfTheLastSmoothingKind) {
  const MenuCase& c = GetParam();
  Outcome r = run(kSeries, std::string("series.txt\n") + c.answers);
  EXPECT_EQ(r.plots, c.plots) << r.out;
}

// For ten points the mean window runs from 2 to 9 and the standard deviation window from 3 to 9,
// so "m", 1, 10, 2 adds a single plot. The smoothing kind outlives a change of interval: after s,
// the answer i gives "D". The answer o resets it, and the same interval then gives "B".
INSTANTIATE_TEST_SUITE_P(
    Answers, DetectionMenuTest,
    ::testing::Values(
        MenuCase{"IntervalBeyondTheSeriesIsTheWholeSeries", "i\n-100\n100\n", {"A", "C"}},
        MenuCase{"NotANumberBoundariesGiveTheWholeSeries", "i\nnan\nNaN\n", {"A", "C"}},
        MenuCase{"NarrowIntervalRightAfterStartUp", "i\n2\n9\n", {"A", "B"}},
        MenuCase{"MeanWindowBoundsRefusedThenAccepted", "m\n1\n10\n2\n", {"A", "C"}},
        MenuCase{"MeanWindowNMinusOneAccepted", "m\n9\n", {"A", "C"}},
        MenuCase{"StdWindowBoundsRefusedThenAccepted", "s\n2\n10\n3\n", {"A", "E"}},
        MenuCase{"IntervalAfterStdSmoothingShowsStd", "s\n9\ni\n2\n9\n", {"A", "E", "D"}},
        MenuCase{"WholeSeriesResetsTheSmoothingKind", "s\n5\no\ni\n2\n9\n", {"A", "E", "A", "B"}},
        MenuCase{"MeanSmoothingOnAnIntervalShowsB", "i\n2\n9\nm\n3\n", {"A", "B", "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, WindowPromptsStateTheRangeWithN) {
  // The mean window 1 is refused and 4 accepted, so that prompt appears twice; 3 is accepted for
  // the standard deviation at once.
  Outcome r = run(kSeries, "series.txt\nm\n1\n4\ns\n3\n");
  EXPECT_EQ(count_of(r.out, " knn - mean:    1 < [integer] <       10\n"), 2);
  EXPECT_EQ(count_of(r.out, " knn - std:     2 < [integer] <       10\n"), 1);
  EXPECT_EQ(first_line("rampaves.dat"), "#_output_divaruvi.exe:_smoothed_average_knn=0004");
  // Averages over 4 of 10 points give 10 - 4 + 1 = 7 rows after the header.
  EXPECT_EQ(lines("rampaves.dat").size(), 1u + 7u);
  EXPECT_EQ(first_line("rampstds.dat"), "#_output_divaruvi.exe:_smoothed_standard_deviation_knn=0003");
}

TEST_F(StartupTest, MalformedWindowStopsWithAMessageAndKeepsEarlierFiles) {
  // An answer that is not a whole number ends the run, whereas a whole number out of range only
  // repeats the prompt.
  Outcome r = run(kSeries, "series.txt\nm\n2.5\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("2.5"), std::string::npos);
  // One line break means that standard error holds a single message.
  EXPECT_EQ(count_of(r.err, "\n"), 1);
  // The copy written at start-up must still be complete after the failure.
  EXPECT_EQ(lines("1.tmp").size(), 10u);
}

TEST_F(StartupTest, DataReportShowsStatisticsOrTheTooFewPointsForm) {
  // Both bounds belong to the interval: 3.5 to 6 holds the times 3.5, 4 and 6 with the values 0.2,
  // 0.0 and 2.1, hence the maximum 2.100 and minimum 0.000. The second interval leaves 3.5 and 4,
  // too few for statistics.
  Outcome r = run(kSeries, "series.txt\ni\n3.5\n6\ni\n3.5\n4\n");
  // Three points inside [3.5, 6]: statistics.
  const std::string xline = std::string(" xmax:                   ") + "    2.100" +
                            "   xmin:                           " + "    0.000" + "\n";
  EXPECT_NE(r.out.find(xline), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Time interval:        [     3.500 ;       6.000 ]             =      3 points\n"),
            std::string::npos);
  // Two points inside [3.5, 4]: the short form with four single-blank lines.
  EXPECT_NE(r.out.find(" Too few points in interval for info1 routine !\n \n \n \n \n"),
            std::string::npos);
}

TEST_F(StartupTest, OtherAnswersContinueToTheRegressionStage) {
  // Unlike the prescription prompt, this menu takes any answer it does not know, even an empty
  // line, as a wish to continue.
  for (const char* answer : {"c\n", "C\n", "\n", "x\n"}) {
    Outcome r = run(kSeries, std::string("series.txt\n") + answer);
    EXPECT_NE(r.out.find(" Prescribe standard deviation:\n"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace brelvan::testing
