#include "regression/fitcurve.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace brelvan {
namespace {

using testing::InTempDir;
using testing::read_lines;

std::string row(const char* a, const char* b) {
  auto field = [](const char* v) { return std::string(20 - std::string(v).size(), ' ') + v; };
  return " " + field(a) + " " + field(b) + " ";
}

TEST(RampValue, FollowsTheThreeRules) {
  const Fitres f{10, 0, 20, 5};
  const struct {
    float tau, want;
  } cases[] = {{-1e30f, 0}, {5, 0}, {10, 0}, {12, 1}, {15, 2.5f}, {19, 4.5f}, {20, 5}, {1e30f, 5}};
  for (const auto& c : cases) EXPECT_EQ(ramp_value(f, c.tau), c.want) << c.tau;
}

TEST(RampValue, WithReversedChangePointsTheLaterRuleWins) {
  // t1 >= t2: a time between them is at or before t1 and at or after t2, so it gets x2.
  EXPECT_EQ(ramp_value(Fitres{20, 1, 10, 7}, 15), 7.0f);
  EXPECT_EQ(ramp_value(Fitres{20, 1, 10, 7}, 5), 1.0f);
}

TEST(RampMidpoint, KeepsTheReportsBitsAndDoesNotOverflowNearFloatsLimit) {
  const struct {
    float t1, t2, want;
  } cases[] = {{11573.0f, 11652.0f, 11612.5f},
               {-3.0f, 4.0f, 0.5f},
               {2e38f, 3e38f, 2.5e38f},
               {-3e38f, -2e38f, -2.5e38f},
               {3.4e38f, 3.4e38f, 3.4e38f}};
  for (const auto& c : cases) EXPECT_EQ(ramp_midpoint(c.t1, c.t2), c.want) << c.t1 << " " << c.t2;
  // Where the sum is finite the bits are the report's, rounding of odd sums included.
  for (const float t1 : {1.0f, 16777215.0f, 0.1f, -7.25e30f})
    for (const float t2 : {3.0f, 16777216.0f, 0.3f, 1e31f})
      EXPECT_EQ(ramp_midpoint(t1, t2), (t1 + t2) * 0.5f) << t1 << " " << t2;
  EXPECT_TRUE(std::isnan(ramp_midpoint(std::nanf(""), 1.0f)));
}

class Fitwrt : public InTempDir {};

TEST_F(Fitwrt, FillsTheFittedValuesAndDrawsTheCurveWithItsCorners) {
  const std::vector<float> treg = {5, 10, 15, 20, 25};
  std::vector<float> xfit(5, -1);
  fitwrt(treg.data(), xfit.data(), 5, Fitres{10, 0, 20, 5});
  EXPECT_EQ(xfit, (std::vector<float>{0, 0, 2.5f, 5, 5}));
  const std::vector<std::string> want = {
      row("5.0000000000", "0.0000000000"),  row("10.0000000000", "0.0000000000"),
      row("10.0000000000", "0.0000000000"), row("15.0000000000", "2.5000000000"),
      row("20.0000000000", "5.0000000000"), row("20.0000000000", "5.0000000000"),
      row("25.0000000000", "5.0000000000")};
  EXPECT_EQ(read_lines("3.tmp"), want);
}

TEST_F(Fitwrt, AnIntervalStartingAtT1WritesTheCornerRightAfterTheFirstRow) {
  const std::vector<float> treg = {10, 15, 20, 25};
  std::vector<float> xfit(4);
  fitwrt(treg.data(), xfit.data(), 4, Fitres{10, 0, 20, 5});
  const std::vector<std::string> want = {
      row("10.0000000000", "0.0000000000"), row("10.0000000000", "0.0000000000"),
      row("15.0000000000", "2.5000000000"), row("20.0000000000", "5.0000000000"),
      row("20.0000000000", "5.0000000000"), row("25.0000000000", "5.0000000000")};
  EXPECT_EQ(read_lines("3.tmp"), want);
}

TEST(Detr, LeavesTheOffsetOfARampPlusOneEverywhere) {
  // Times before, on and inside the ramp; every value is exact in floats.
  const Fitres f{10, 0, 20, 5};
  const std::vector<float> t = {-7, 0, 5, 10, 11, 12.5f, 15, 17, 20, 25, 40};
  std::vector<float> x, xc(t.size(), -1);
  for (const float tau : t) x.push_back(ramp_value(f, tau) + 1.0f);
  detr(t.data(), x.data(), xc.data(), static_cast<int>(t.size()), f);
  for (size_t k = 0; k < t.size(); ++k) EXPECT_EQ(xc[k], 1.0f) << "t " << t[k];
}

TEST(Detr, SubtractsTermByTermInsideTheRamp) {
  // x - ramp(t) in one subtraction would round ramp(t) first; term by term the level comes off
  // before the slope part: (x - x1) - ((t - t1)(x2 - x1))/(t2 - t1), each step in float.
  const Fitres f{0, 1e8f, 3, 1e8f + 8};
  const float t = 1, x = 1e8f + 16;
  float xc = 0;
  detr(&t, &x, &xc, 1, f);
  const float slope_part = ((t - f.t1) * (f.x2 - f.x1)) / (f.t2 - f.t1);
  EXPECT_EQ(xc, (x - f.x1) - slope_part);
  EXPECT_NE(xc, x - ramp_value(f, t));
}

}  // namespace
}  // namespace brelvan
