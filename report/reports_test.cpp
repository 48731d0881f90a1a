/*
 * Pins the report blocks down to the character. Each test writes a block into a string stream,
 * splits it into lines and compares them with lines built from one literal per field, so a wrong
 * width or a lost blank fails. The setups hold one consistent set of inputs for a block; a test
 * changes the few values it is about and runs the block again. Beyond the text, the info1 tests
 * also check what the call leaves in xbound.
 */
#include "report/reports.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan {
namespace {

// The lines of a report block; every line must be ended.
std::vector<std::string> lines_of(const std::string& block) {
  // std::getline returns the same lines whether or not the last one ends in a newline, so a
  // missing one has to be caught here. An empty block is allowed and gives no lines.
  EXPECT_TRUE(block.empty() || block.back() == '\n') << "unterminated last line";
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected lines below are written from the layouts, one string piece per field.

TEST(Infot, PrintsTheIntervalAndTheCountRightAlignedInSix) {
  std::ostringstream out;
  infot(out, 0.0f, 10.5f, 3);
  // The second call goes to the same stream and covers a negative bound and a count that fills all
  // six places.
  infot(out, -2.25f, 1234.5f, 123456);
  const std::vector<std::string> expected = {
      " Time interval:        [ " "    0.000" " ;   " "   10.500" " ]             = " "     3"
      " points",
      " ",
      " Time interval:        [ " "   -2.250" " ;   " " 1234.500" " ]             = " "123456"
      " points",
      " ",
  };
  EXPECT_EQ(lines_of(out.str()), expected);
}

// 10 characters and 25 blanks make the 35 that info1 expects. The blanks are printed too, which is
// why the expected line ends in them.
const std::string kName = "series.txt" + std::string(25, ' ');

// googletest builds a new object for each test, so the scratch arrays and xbound_ start from the
// same values every time.
class Info1 : public ::testing::Test {
 protected:
  // Spacings 1, 1, 2, 2; x at the times 0, 1, 2, 4, 6.
  const float t_[5] = {0.0f, 1.0f, 2.0f, 4.0f, 6.0f};
  // The extremes 9 and -9 sit at the first and last times, outside every interval used below. Were
  // they counted by mistake, the maximum and minimum would show it.
  const float x_[5] = {9.0f, 1.0f, 2.0f, 6.0f, -9.0f};
  float work1_[5] = {};
  float work2_[5] = {};
  // Neither -7 nor 7 occurs in x_, so a bound that was refreshed can be told from one that was
  // kept.
  Xbound xbound_{-7.0f, 7.0f};

  // Besides returning the lines it may change xbound_, so the bounds are checked after it.
  std::vector<std::string> run(float tleft, float tright) {
    std::ostringstream out;
    info1(out, t_, x_, work1_, work2_, 5, kName, Fitreg{tleft, tright}, xbound_);
    return lines_of(out.str());
  }
};

// Both bounds fall on data times; with strict comparisons only the point at time 2 would remain
// and the block would stop early. The std divides by the count less one: squared deviations 4, 1
// and 9 add to 14, and 14 / 2 = 7.
TEST_F(Info1, CountsPointsOnTheBoundsAndPrintsStatisticsForThreePoints) {
  // Inside [1, 4]: x = 1, 2, 6 (mean 3, std sqrt 7); spacings 1 and 2 only (0 -> 1 starts
  // before tleft, 4 -> 6 ends after tright): mean 1.5, std sqrt 0.5.
  const std::vector<std::string> expected = {
      " Data file:     series.txt                         ",
      " Time interval:        [ " "    1.000" " ;   " "    4.000" " ]             = " "     3"
      " points",
      " ",
      " xmax:                   " "    6.000" "   xmin:                           " "    1.000",
      " mean (x):               " "    3.000" "   std (x):                        " "    2.646",
      " ",
      " time spacing maximum:   " "    2.000" "   time spacing minimum:           " "    1.000",
      " mean (time spacing):    " "    1.500" "   std (time spacing):             " "    0.707",
      " ",
  };
  EXPECT_EQ(run(1.0f, 4.0f), expected);
  EXPECT_EQ(xbound_.xmin, 1.0f);
  EXPECT_EQ(xbound_.xmax, 6.0f);
}

// Two is the largest count that still stops early. The unchanged -7 and 7 show that the return
// comes before the bounds are written.
TEST_F(Info1, TwoPointsGiveTheTooFewLineAndKeepTheBounds) {
  const std::vector<std::string> expected = {
      " Data file:     series.txt                         ",
      " Time interval:        [ " "    1.000" " ;   " "    2.000" " ]             = " "     2"
      " points",
      " ",
      " Too few points in interval for info1 routine !",
      " ",
      " ",
      " ",
      " ",
  };
  EXPECT_EQ(run(1.0f, 2.0f), expected);
  EXPECT_EQ(xbound_.xmin, -7.0f);
  EXPECT_EQ(xbound_.xmax, 7.0f);
}

// The interval lies between the neighbouring times 2 and 4. The head is still printed: one line
// for the file, two from infot, then the message and four blank lines make eight.
TEST_F(Info1, EmptyIntervalCountsNothing) {
  const std::vector<std::string> lines = run(2.5f, 3.5f);
  // Fatal on purpose, since the lines are indexed next.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], " Time interval:        [ " "    2.500" " ;   " "    3.500"
                      " ]             = " "     0" " points");
  EXPECT_EQ(lines[3], " Too few points in interval for info1 routine !");
  EXPECT_EQ(xbound_.xmax, 7.0f);
}

// A consistent state in which time and 1-based index agree, treg(i) = i, so the bounds in srch_t
// and srch_i describe the same ranges. It is a plain struct, not a fixture, so that one test can
// build several.
struct Info2Setup {
  float treg[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  Fitreg fitreg{1.0f, 6.0f};
  // The order is t1s, s1, t2s, s2. The two equal deviations select the constant form of the line.
  Stdpar stdpar{1.0f, 0.5f, 6.0f, 0.5f};
  SrchT srch_t{1.0f, 3.0f, 4.0f, 6.0f};
  SrchI srch_i{1, 3, 4, 6};
  Fitres fitres{1.0f, -0.5f, 5.0f, 2.75f};
  Sumsqu sumsqu{1.25f, 0.05f};

  std::vector<std::string> run(int nreg = 6) const {
    std::ostringstream out;
    // With nreg = 0 the array is replaced by a null pointer, so a read of any time would be an
    // invalid access and not go unnoticed.
    info2(out, nreg == 0 ? nullptr : treg, nreg, fitreg, stdpar, srch_t, srch_i, fitres, sumsqu);
    return lines_of(out.str());
  }
};

TEST(Info2, PrintsTheWholeBlockWithTheBoundMarks) {
  const Info2Setup s;  // t1 on its left bound, t2 strictly inside its range
  const std::vector<std::string> expected = {
      " Time interval:        [ " "    1.000" " ;   " "    6.000" " ]             = " "     6"
      " points",
      " ",
      " Standard deviation:     " "    0.500" "    ( constant )",
      " t-search -   t1:        " "    1.000" " ,   " "    3.000" "    No " "        1" " -   "
      "        3",
      " t-search -   t2:        " "    4.000" " ,   " "    6.000" "    No " "        4" " -   "
      "        6",
      " ",
      " Current fit result:            t1 = !!" "    1.000" "              " "x1 =   " "   -0.500",
      " Current fit result:            t2 =   " "    5.000" "              " "x2 =   " "    2.750",
      " Current fit result:         ssqwn =   " "    1.250" "          " "ssqwns =   " "    0.050",
      " ",
      " ",
      " ",
  };
  EXPECT_EQ(s.run(), expected);
}

// One pair of change points and whether each should carry the mark.
struct MarkCase {
  float t1, t2;
  bool t1_marked, t2_marked;
};

TEST(Info2, MarksAChangePointOnlyWhenItEqualsTheTimeAtABoundIndex) {
  // Bounds: t1 in treg(1)..treg(3) = 1..3, t2 in treg(4)..treg(6) = 4..6.
  const MarkCase cases[] = {
      {1.0f, 4.0f, true, true},     // both left bounds
      {3.0f, 6.0f, true, true},     // both right bounds
      {2.0f, 5.0f, false, false},   // both strictly inside
      {4.0f, 3.0f, false, false},   // times of the other range's bounds
      {2.5f, 5.5f, false, false},   // between data times
  };
  for (const MarkCase& c : cases) {
    // A new setup for each case, so that only t1 and t2 differ between them.
    Info2Setup s;
    s.fitres.t1 = c.t1;
    s.fitres.t2 = c.t2;
    const std::vector<std::string> lines = s.run();
    ASSERT_EQ(lines.size(), 12u);
    // 39 characters reach just past the mark, so the number behind it plays no part in the
    // comparison.
    EXPECT_EQ(lines[6].substr(0, 39), c.t1_marked ? " Current fit result:            t1 = !!"
                                                  : " Current fit result:            t1 =   ")
        << "t1 = " << c.t1;
    EXPECT_EQ(lines[7].substr(0, 39), c.t2_marked ? " Current fit result:            t2 = !!"
                                                  : " Current fit result:            t2 =   ")
        << "t2 = " << c.t2;
  }
}

TEST(Info2, ReadsNoTimeBeforeAnySearch) {
  Info2Setup s;
  // Index 0 is outside 1..nreg; taken as a position it would read treg[-1]. srch_t keeps its
  // values, so the expected line shows real times beside zero indices.
  s.srch_i = SrchI{};  // all zero
  s.fitres = Fitres{};
  const std::vector<std::string> lines = s.run(0);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[3], " t-search -   t1:        " "    1.000" " ,   " "    3.000" "    No "
                      "        0" " -   " "        0");
  EXPECT_EQ(lines[6].substr(0, 39), " Current fit result:            t1 =   ");
  EXPECT_EQ(lines[7].substr(0, 39), " Current fit result:            t2 =   ");
}

TEST(Info2, ShowsARampPrescriptionWithItsEndsAndEqualEndsAsConstant) {
  Info2Setup s;
  s.stdpar = Stdpar{1.0f, 0.5f, 3.0f, 2.0f};
  EXPECT_EQ(s.run()[2], " Standard deviation:   ( " "    1.000" " ,   " "    0.500" " ) - ( "
                        "    3.000" " ,   " "    2.000" " )");
  s.stdpar = Stdpar{1.0f, 0.25f, 3.0f, 0.25f};  // a ramp from 0.25 to 0.25
  EXPECT_EQ(s.run()[2], " Standard deviation:     " "    0.250" "    ( constant )");
}

// The standard error is 1.5 / sqrt(100) = 0.15.
TEST(Info3, PrintsResidualsStandardErrorAndPersistence) {
  std::ostringstream out;
  info3(out, 100, Residu{-0.25f, 1.5f}, Autoco{0.5, -999.999});
  const std::vector<std::string> expected = {
      " Weighted residuals:          mean =   " "   -0.250" "             " "std =   "
      "    1.500",
      "                    standard error =   " "    0.150",
      "                    AR(1) fit:   a =   " "    0.500" "             " "tau =   "
      " -999.999",
      " ",
      " ",
      " ",
  };
  EXPECT_EQ(lines_of(out.str()), expected);
}

// 100000.000 needs ten places, so one decimal goes and 100000.00 fits in nine. 99999.999 fills the
// field exactly. -1e8 has ten characters before any decimal, which leaves only asterisks. The
// standard error is 2 / sqrt(4) = 1.
TEST(Info3, GivesUpDecimalsForFieldsTooWideAndAsterisksOnlyWhenNoneAreLeft) {
  std::ostringstream out;
  info3(out, 4, Residu{100000.0f, 2.0f}, Autoco{99999.999, -1e8});
  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], " Weighted residuals:          mean =   " "100000.00" "             "
                      "std =   " "    2.000");
  EXPECT_EQ(lines[1], "                    standard error =   " "    1.000");
  EXPECT_EQ(lines[2], "                    AR(1) fit:   a =   " "99999.999" "             "
                      "tau =   " "*********");
}

// All the values shown differ from each other, duration and midpoint included, so two swapped
// cells cannot pass. They are multiples of 1/8, exact both in float and in three decimals, so
// rounding plays no part.
struct Info4Setup {
  Fitres fitres{10.0f, 1.5f, 14.0f, -3.0f};
  Bstats bstats;
  Durmid durmid{0.75f, 0.375f};
  Nboots nboots{2000};
  Bootpr bootpr{26};
  Info4Setup() {
    bstats.t1ave = 10.25f, bstats.t1std = 0.5f, bstats.t1med = 10.125f;
    bstats.x1ave = 1.25f, bstats.x1std = 0.125f, bstats.x1med = 1.375f;
    bstats.t2ave = 13.75f, bstats.t2std = 0.625f, bstats.t2med = 14.5f;
    bstats.x2ave = -2.5f, bstats.x2std = 0.25f, bstats.x2med = -3.25f;
    // Set to a value found nowhere else in the table: if one of these fields were printed by
    // mistake, 99.000 would appear.
    bstats.t1mad = bstats.x1min = bstats.t2max = 99.0f;  // never shown
  }
  std::string run(char mbbflag) const {
    std::ostringstream out;
    info4(out, mbbflag, fitres, bstats, durmid, nboots, bootpr);
    return out.str();
  }
};

// Two different flags are tried because only '+' turns the table on; anything else counts as off.
TEST(Info4, WritesNothingWithoutABootstrapOfThisVisit) {
  const Info4Setup s;
  EXPECT_EQ(s.run('-'), "");
  EXPECT_EQ(s.run(' '), "");
}

TEST(Info4, PrintsTheTwelveLineTableWithDurationAndMidpointOnTheT1Row) {
  const Info4Setup s;  // duration 14 - 10 = 4, midpoint 12
  const std::vector<std::string> expected = {
      "MBB" "," "  B = " " 2000" "," "  l = " "  26",
      " ",
      "          fit        ave         se        med        dur         se        mid"
      "         se",
      " ",
      "t1" "     10.000" "     10.250" "      0.500" "     10.125" "      4.000" "      0.750"
      "     12.000" "      0.375",
      " ",
      "x1" "      1.500" "      1.250" "      0.125" "      1.375",
      " ",
      "t2" "     14.000" "     13.750" "      0.625" "     14.500",
      " ",
      "x2" "     -3.000" "     -2.500" "      0.250" "     -3.250",
      " ",
  };
  EXPECT_EQ(lines_of(s.run('+')), expected);
}

// The first column ends at 2 + 11 = 13 and the last at 2 + 8 * 11 = 90. The loop takes its limit
// from the t1 row and indexes the header with it, so the two lengths must agree first.
TEST(Info4, HeaderNamesEndAtTheRightEdgeOfTheirColumns) {
  const std::vector<std::string> lines = lines_of(Info4Setup().run('+'));
  ASSERT_EQ(lines.size(), 12u);
  ASSERT_EQ(lines[2].size(), lines[4].size());
  for (std::size_t edge = 2 + 11; edge <= lines[4].size(); edge += 11) {
    EXPECT_NE(lines[2][edge - 1], ' ') << "column ending at " << edge;
    EXPECT_NE(lines[4][edge - 1], ' ') << "column ending at " << edge;
  }
}

TEST(Infof, ClearsTheScreenAndListsTheOutputFiles) {
  std::ostringstream out;
  infof(out);
  // Clearing the screen shows up in a string stream as 50 empty lines ahead of the list.
  std::vector<std::string> expected(50, "");
  const std::vector<std::string> rest = {
      " divaruvi output files:",
      "",
      " rampaves.dat: smoothed average",
      " rampstds.dat: smoothed standard deviation",
      " rampstdp.dat: pre-defined standard deviation",
      " rampstdc.dat: smoothed standard deviation - brelvan-corrected",
      "  brelvan.dat: fit, residuals",
      " ramphist.dat: residuals histogram",
      " rampprob.dat: residuals normal probability plot",
      "   rampbn.dat: block bootstrap result",
      " rampbnt1.dat: bootstrap histograms",
      "       x2",
      "  rampout.dat: result",
      "",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(lines_of(out.str()), expected);
}

}  // namespace
}  // namespace brelvan
