// The Regression stage through the console: prescription, rectangle, fit cycle and menu.

#include <string>

#include "tests/e2e/harness.h"

namespace brelvan::testing {
namespace {

// A noise-free ramp at uneven times: level 1 up to t = 5, level 8 from t = 12 on.
std::string ramp_series() {
  // Twenty points, with t = 5 as point 6 and t = 12 as point 13. Both corners therefore fall on
  // data times, and a fit can meet the series with no residual.
  std::string s;
  const double times[] = {0, 1, 2.5, 3, 4, 5, 6, 7.5, 8, 9, 10, 11, 12, 13, 14.5, 15, 17, 18, 19, 20};
  for (double t : times) {
    // The middle branch rises by 1 per time unit: t = 7.5 gives 1 + 2.5 = 3.5. At t = 12 it would
    // give 8 as well, so the ramp has no jump.
    const double x = t <= 5 ? 1 : t >= 12 ? 8 : 1 + (t - 5);
    s += std::to_string(t) + " " + std::to_string(x) + "\n";
  }
  return s;
}

// Builds one report line for a corner. The mark is two characters wide, blank or "!!", and value
// and level_value must arrive already padded, because the comparison is character by character.
std::string fit_line(const char* name, const char* mark, const char* value, const char* level,
                     const char* level_value) {
  return std::string(" Current fit result:            ") + name + " = " + mark + value +
         std::string(14, ' ') + level + " =   " + level_value + "\n";
}

using RegressionTest = SessionTest;

TEST_F(RegressionTest, FindsANoiseFreeRampExactly) {
  Outcome r = run(ramp_series(), to_regression_menu());
  EXPECT_NE(r.out.find(fit_line("t1", "  ", "    5.000", "x1", "    1.000")), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(fit_line("t2", "  ", "   12.000", "x2", "    8.000")), std::string::npos);
  EXPECT_NE(r.out.find(" Standard deviation:         1.000    ( constant )\n"), std::string::npos);
  // The whole interval as rectangle: both ranges run from point 1 to point 20.
  EXPECT_NE(r.out.find(" t-search -   t1:            0.000 ,      20.000    No         1 -          20\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n Part  II : Regression\n\n Standard deviation                                  [s]\n"),
            std::string::npos);
  const std::vector<std::string> expected_plots = {"A", "G", "F"};
  EXPECT_EQ(r.plots, expected_plots);
  const auto curve = lines("3.tmp");
  // Times 0, 1, 2.5, 3, 4 and 5 fill rows 0 to 5, so row 6 repeats t = 5 for the corner. Without
  // the corner it would hold t = 6.
  ASSERT_EQ(curve.size(), 22u);  // 20 points and the two corners
  EXPECT_EQ(curve[6], "         5.0000000000         1.0000000000 ");
  EXPECT_EQ(lines("2.tmp").size(), 2u);
  EXPECT_EQ(first_line("rampstdc.dat"),
            "#_output_divaruvi.exe:_smoothed_standard_deviation-brelvan_co    rrected_knn=      10");
}

TEST_F(RegressionTest, ExactlyThreePointsGiveTheTooFewLineAndTheDetectionMenu) {
  // The interval from 2 to 4 holds the times 2.5, 3 and 4, one point short of the four a fit
  // needs. The shortage is reported only after the standard deviation has been answered.
  Outcome r = run(ramp_series(), "series.txt\ni\n2\n4\nc\nc\n1\n");
  // If the prompt is missing, find returns npos and substr throws, which also fails the test.
  const std::string after = r.out.substr(r.out.find(" Prescribe standard deviation:"));
  EXPECT_NE(after.find(" s:\n\n\n Too few ( < 4 ) points !\n\n Part   I : Detection\n"),
            std::string::npos)
      << after;
}

TEST_F(RegressionTest, FourPointsDivideByZeroAndTheStageGoesOn) {
  // Four points against the four fitted values t1, x1, t2 and x2 leave nothing to divide by.
  Outcome r = run("1 1\n2 2.5\n3 2\n4 4\n", to_regression_menu() + "c\n");
  const auto at = r.out.find(" Current fit result:         ssqwn =   ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The label searched for above is 39 characters long, so these nine characters are the value
  // field. Either spelling fills it, right-aligned.
  const std::string value = r.out.substr(at + 39, 9);
  EXPECT_TRUE(value == " Infinity" || value == "      NaN") << value;
  EXPECT_NE(r.out.find(" Part III : Residual diagnostics"), std::string::npos);
}

TEST_F(RegressionTest, RefusedStandardDeviationsRepeatThePrompt) {
  // Five answers are refused and 2 is accepted, which makes six prompts. 1e30 is positive and
  // finite but still too large to be taken.
  Outcome r = run(ramp_series(), "series.txt\nc\nc\n0\n-1\nInfinity\n1e30\nnan\n2\n-1e9 1e9 -1e9 1e9\n");
  EXPECT_EQ(count_of(r.out, "\n s:\n"), 6);
  EXPECT_NE(r.out.find(" Standard deviation:         2.000    ( constant )\n"), std::string::npos);
}

TEST_F(RegressionTest, ConstantStdReachesEveryPointWhateverTheTimeSpan) {
  // t - t(1) overflows the float range for the last two points.
  Outcome r = run("-2e38 1\n-1e38 1\n0 1\n1.5e38 2\n2e38 2\n", to_regression_menu("0.5"));
  // The largest float is about 3.4e38, while 1.5e38 - (-2e38) is 3.5e38.
  const auto rows = lines("rampstdp.dat");
  ASSERT_EQ(rows.size(), 8u);  // header, five points, both ends twice
  // Row 0 is the header. Cutting at column 22 leaves the standard deviation column, so the times
  // are not compared.
  for (std::size_t k = 1; k < rows.size(); ++k)
    EXPECT_EQ(rows[k].substr(22), "        0.5000000000 ") << rows[k];
  // An infinite time difference multiplied by a zero slope would give NaN, which is how an
  // interpolated constant would go wrong.
  EXPECT_EQ(r.out.find("NaN"), std::string::npos) << r.out;
}

TEST_F(RegressionTest, RampPrescriptionRefusesReversedTimesAndShowsBothEnds) {
  // The first answer has t1s = 10 after t2s = 5, the second has s1 = 0, and the third is accepted,
  // hence three prompts.
  Outcome r = run(ramp_series(),
              "series.txt\nc\nr\n10 1 5 2\n5 0 10 2\n5 1 10 2\n-1e9 1e9 -1e9 1e9\n");
  EXPECT_EQ(count_of(r.out, " t1s ,s1 ,t2s ,s2:\n"), 3);
  EXPECT_NE(r.out.find(" Standard deviation:   (     5.000 ,       1.000 ) - (    10.000 ,       2.000 )\n"),
            std::string::npos)
      << r.out;
}

TEST_F(RegressionTest, FirstPrescriptionAnsweredOtherwiseAsksAgain) {
  // The first c leaves the Detection menu. C and x are then refused, since the prescription
  // accepts lower-case letters only, and the next c is the third time of asking.
  Outcome r = run(ramp_series(), "series.txt\nc\nC\nx\nc\n1\n-1e9 1e9 -1e9 1e9\n");
  EXPECT_EQ(count_of(r.out, " Prescribe standard deviation:\n"), 3);
  EXPECT_NE(r.out.find("( constant )"), std::string::npos);
}

TEST_F(RegressionTest, RectanglesWithoutAdmissiblePairOrWithNaNAreAskedAgain) {
  // No data time lies at -5, and the second answer has NaN as a bound. The third answer covers the
  // whole series and must still lead to the exact fit.
  Outcome r = run(ramp_series(), "series.txt\nc\nc\n1\n-5 -5 -5 -5\nnan 20 0 20\n0 20 0 20\n");
  EXPECT_EQ(count_of(r.out, " t1l, t1r, t2l, t2r:\n"), 3);
  EXPECT_NE(r.out.find(fit_line("t1", "  ", "    5.000", "x1", "    1.000")), std::string::npos);
}

TEST_F(RegressionTest, BoundsOfTheRectangleAreMarked) {
  // The best t2, 12, lies outside the range from 13 to 14, whose only data time is 13, so the fit
  // ends on the bound.
  Outcome r = run(ramp_series(), "series.txt\nc\nc\n1\n5 5 13 14\n");
  // t1 is fixed at 5 (both bounds) and t2 = 13 is the lower bound of its range.
  EXPECT_NE(r.out.find(" Current fit result:            t1 = !!    5.000"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" Current fit result:            t2 = !!   13.000"), std::string::npos);
}

TEST_F(RegressionTest, SmoothAgainChecksTheWindowThenANewPrescriptionKeepsTheRectangle) {
  // Windows 2 and 20 are refused because both limits are exclusive for 20 points. After 3 is
  // accepted, n ends the smoothing and "c", "2" prescribe anew.
  Outcome r = run(ramp_series(), to_regression_menu() + "s\ny\n2\n20\n3\nn\nc\n2\n");
  EXPECT_EQ(count_of(r.out, " knn - std:     2 < [integer] <       20\n"), 3);
  // A window of k points over n gives n - k + 1 rows: 20 - 3 + 1 = 18, plus the header.
  EXPECT_EQ(lines("rampstdc.dat").size(), 1u + 18u);  // the last accepted window, 3
  const std::vector<std::string> expected = {"A", "G", "F", "F", "F", "G", "F"};
  EXPECT_EQ(r.plots, expected);
  // The refit after the new prescription reuses the rectangle and leaves 2.tmp as it was.
  ASSERT_EQ(r.inodes.size(), r.plots.size());
  // A rewritten 2.tmp shows up as a new inode, so equal inodes at these two plots mean the file
  // was not replaced.
  EXPECT_EQ(r.inodes[5], r.inodes[2]);
  EXPECT_NE(r.out.find(" Standard deviation:         2.000    ( constant )\n"), std::string::npos);
  EXPECT_NE(r.out.find(" t-search -   t1:            0.000 ,      20.000"), std::string::npos);
}

TEST_F(RegressionTest, UpperCaseYAfterSmoothAgainStartsTheNewPrescription) {
  // Only a lower-case y asks for smoothing. Y falls through to the prescription, so no window
  // prompt may appear.
  Outcome r = run(ramp_series(), to_regression_menu() + "s\nY\nc\n3\n");
  EXPECT_EQ(count_of(r.out, " knn - std:"), 0);
  EXPECT_NE(r.out.find(" Standard deviation:         3.000    ( constant )\n"), std::string::npos);
}

TEST_F(RegressionTest, SearchPathShowsTheCurrentFitThenRefitsInTheNewRectangle) {
  Outcome r = run(ramp_series(), to_regression_menu() + "t\n0 3 13 20\n");
  const std::vector<std::string> expected = {"A", "G", "F", "G", "G", "F"};
  EXPECT_EQ(r.plots, expected);
  ASSERT_EQ(r.inodes.size(), r.plots.size());
  // A mismatch in the plot list above does not stop the test, so the size is checked before
  // entries 3 and 4 are read.
  ASSERT_GE(r.inodes.size(), 5u);
  EXPECT_NE(r.inodes[4], r.inodes[3]);  // 2.tmp rewritten for the new rectangle
  // The times 0, 1, 2.5 and 3 lie within 0 to 3, which gives points 1 to 4.
  EXPECT_NE(r.out.find(" t-search -   t1:            0.000 ,       3.000    No         1 -           4\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(file("2.tmp").find("        3.0000000000"), std::string::npos);
}

TEST_F(RegressionTest, AnswerOneReturnsToDetectionAndOthersContinue) {
  Outcome back = run(ramp_series(), to_regression_menu() + "1\n");
  // Detection was already shown at start-up, so the search begins at the last Regression heading
  // and sees only what followed the answer 1.
  const std::string tail = back.out.substr(back.out.rfind(" Part  II : Regression"));
  EXPECT_NE(tail.find(std::string(50, '\n') + " Data file:     series.txt"), std::string::npos);
  EXPECT_NE(tail.find(" Part   I : Detection"), std::string::npos);
  // S differs from the lower-case s that offers smoothing, and an empty line counts as an answer
  // too. Each answer gets a run of its own.
  for (const char* answer : {"S\n", "\n", "c\n"}) {
    Outcome on = run(ramp_series(), to_regression_menu() + answer);
    EXPECT_NE(on.out.find(" Part III : Residual diagnostics"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace brelvan::testing
