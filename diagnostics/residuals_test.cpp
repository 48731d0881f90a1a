/*
 * Checks residual_statistics on one fixed set of residuals: the divisor of the spread, the effect
 * of a constant shift, and what comes out when there are too few points for a positive divisor.
 */
#include "diagnostics/residuals.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/near.h"

namespace brelvan {
namespace {

using testing::kFloatRel;
using testing::near;

// Multiples of 0.25 are exact in float, and so is their mean 0.75 / 8, which is why the tests can
// ask for equality.
const std::vector<float> kResiduals = {0.5f, -1.25f, 2.0f, 0.25f, -0.75f, 1.5f, -2.0f, 0.5f};

TEST(ResidualStatistics, MeanAndSpreadUseTheDivisorNMinusFive) {
  std::vector<float> rs(kResiduals.size());
  Residu residu;
  residual_statistics(kResiduals.data(), 8, rs.data(), residu);
  // Sum 0.75, mean 0.09375; squares of the deviations by hand.
  double squares = 0.0;
  for (float v : kResiduals) squares += (v - 0.09375) * (v - 0.09375);
  EXPECT_EQ(residu.rmean, 0.09375f);
  EXPECT_TRUE(near(residu.rstd, std::sqrt(squares / 3.0), kFloatRel));
  EXPECT_TRUE(near(rs[2], (2.0 - 0.09375) / std::sqrt(squares / 3.0), kFloatRel));
}

TEST(ResidualStatistics, AConstantShiftChangesTheMeanButNotTheStandardisedResiduals) {
  std::vector<float> shifted = kResiduals;
  for (float& v : shifted) v += 3.0f;  // exact in float for these values
  std::vector<float> rs(8), rs_shifted(8);
  Residu plain, moved;
  residual_statistics(kResiduals.data(), 8, rs.data(), plain);
  residual_statistics(shifted.data(), 8, rs_shifted.data(), moved);
  EXPECT_EQ(moved.rmean, plain.rmean + 3.0f);
  // The shifted mean, 24.75 / 8 = 3.09375, is exact too, so every deviation keeps its bits and no
  // tolerance is needed.
  EXPECT_EQ(moved.rstd, plain.rstd);
  EXPECT_EQ(rs_shifted, rs);
}

TEST(ResidualStatistics, FiveOrFourPointsGiveNonFiniteSpreadWithoutStopping) {
  std::vector<float> rs(5);
  Residu five, four;
  residual_statistics(kResiduals.data(), 5, rs.data(), five);
  // Five points divide a positive sum of squares by zero.
  EXPECT_TRUE(std::isinf(five.rstd));
  residual_statistics(kResiduals.data(), 4, rs.data(), four);
  EXPECT_TRUE(std::isnan(four.rstd));  // square root of a negative number
}

}  // namespace
}  // namespace brelvan
