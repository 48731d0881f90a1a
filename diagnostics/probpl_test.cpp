/*
 * Checks the normal quantile zp and the probability plot built on it. The zp tests cover reference
 * values, the sign and symmetry about 0.5, and the warning outside the open unit interval. The
 * probpl tests run in a temporary-directory fixture because rampprob.dat is written under a fixed
 * relative name; they compare the arrays filled in memory with the lines read back from that file.
 */
#include "diagnostics/probpl.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/near.h"
#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::kFloatRel;
using testing::near;
using testing::read_lines;

// Reference quantiles are quoted to four decimals.
constexpr double kFourDecimals = 0.5e-4;

using testing::CoutCapture;

// Extraction stops at the first token that is not a number, or at the end of the line, so the
// trailing blank of a row adds nothing. The row-size check in the caller catches a list cut short.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

TEST(Zp, MatchesReferenceQuantiles) {
  const struct {
    double p;
    double z;
  } cases[] = {
      {0.975, 1.9644}, {0.8413, 1.0008}, {0.025, -1.9644}, {0.125, -1.1524}, {0.375, -0.3166},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_TRUE(near(zp(c.p), c.z, 0.0, kFourDecimals));
  }
}

TEST(Zp, IsNegativeZeroAtOneHalf) {
  const float z = zp(0.5);
  EXPECT_EQ(z, 0.0f);
  // Negative and positive zero compare equal, so the check above cannot tell them apart.
  EXPECT_TRUE(std::signbit(z));
}

TEST(Zp, IsOddAboutOneHalf) {
  // Where 1 - p is exact the two sides are computed from the same q, bit for bit.
  for (double p : {0.0625, 0.125, 0.25, 0.375, 0.4375}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(zp(1.0 - p), -zp(p));
  }
  // For these p, 1 - p may be rounded, so q can differ in its last bits and only agreement to
  // float accuracy is asked.
  for (double p : {1e-6, 0.001, 0.02, 0.1, 0.3, 0.49}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(near(zp(1.0 - p), -zp(p), kFloatRel));
  }
}

TEST(Zp, WarnsOutsideTheOpenUnitIntervalAndComputesAnyway) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double p;
    bool warns;
  } cases[] = {
      {0.0, true}, {1.0, true}, {-0.5, true}, {1.5, true}, {nan, true},
      {1e-300, false}, {0.5, false}, {0.999999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    // A fresh capture for each case keeps one case's warning from counting for the next.
    CoutCapture capture;
    zp(c.p);
    EXPECT_EQ(capture.str(), c.warns ? " domain error in function zp\n" : "");
  }
  CoutCapture capture;
  // At p = 0, q is 0 and -log(q) is infinite, with the sign taken from p < 0.5. At p = 1.5, q = 6
  // - 9 = -3, whose logarithm is not a number.
  EXPECT_EQ(zp(0.0), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(zp(1.0), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(zp(1.5)));
}

class Probpl : public testing::InTempDir {};

TEST_F(Probpl, SingleValueSitsAtTheMedianQuantile) {
  const float values[] = {2.0f};
  float sorted[1];
  float quantiles[1];
  CoutCapture capture;
  probpl(values, sorted, quantiles, 1);
  EXPECT_EQ(capture.str(), "");
  EXPECT_EQ(sorted[0], 2.0f);
  EXPECT_EQ(quantiles[0], 0.0f);
  const std::vector<std::string> expected = {
      "#_output_divaruvi.exe:_e_normal_probability_plot",
      "         2.0000000000        -0.0000000000 ",
  };
  EXPECT_EQ(read_lines("rampprob.dat"), expected);
}

TEST_F(Probpl, FourValuesAreWrittenSortedBesideTheirQuantiles) {
  const float values[] = {3.0f, -1.0f, 2.0f, 0.0f};
  float sorted[4];
  float quantiles[4];
  probpl(values, sorted, quantiles, 4);
  EXPECT_EQ(values[0], 3.0f);  // the input is left as it was
  const double expected_sorted[] = {-1.0, 0.0, 2.0, 3.0};
  // The plotting positions are 0.125, 0.375, 0.625 and 0.875, so the upper two quantiles mirror
  // the lower two.
  const double expected_z[] = {-1.1524, -0.3166, 0.3166, 1.1524};
  const std::vector<std::string> lines = read_lines("rampprob.dat");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "#_output_divaruvi.exe:_e_normal_probability_plot");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sorted[i], expected_sorted[i]);
    EXPECT_TRUE(near(quantiles[i], expected_z[i], 0.0, kFourDecimals));
    const std::vector<double> row = numbers(lines[i + 1]);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], expected_sorted[i]);
    // The file holds ten decimals, so a value read back may be off by half a unit of the tenth.
    EXPECT_TRUE(near(row[1], quantiles[i], 0.0, 0.5e-10));
    EXPECT_EQ(lines[i + 1].size(), 43u);  // blank, 2 x (20 characters, blank)
  }
}

TEST_F(Probpl, EqualValuesEachGetTheirOwnPosition) {
  const float values[] = {1.5f, 1.5f, 1.5f};
  float sorted[3];
  float quantiles[3];
  probpl(values, sorted, quantiles, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sorted[i], 1.5f);
  // Ties are not averaged: the positions are 1/6, 1/2 and 5/6, whatever the values.
  EXPECT_EQ(quantiles[0], zp(0.5 / 3.0));
  EXPECT_LT(quantiles[0], quantiles[1]);
  EXPECT_LT(quantiles[1], quantiles[2]);
  EXPECT_TRUE(near(quantiles[2], -quantiles[0], kFloatRel));
}

}  // namespace
}  // namespace brelvan
