// One comparison for numbers computed in floating point: |a - b| <= max(abs, rel * |b|).
#pragma once

#include <cmath>

#include <gtest/gtest.h>

namespace brelvan::testing {

// Named tolerances.
inline constexpr double kFloatRel = 1e-6;     // a float result against a double reference
inline constexpr double kDoubleRel = 1e-12;   // double arithmetic in a different order
inline constexpr double kDigitsGiven = 5e-5;  // a reference value quoted to about four decimals

inline ::testing::AssertionResult near(double actual, double expected, double rel,
                                       double abs = 0.0) {
  const double tol = std::fmax(abs, rel * std::fabs(expected));
  if (std::fabs(actual - expected) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " differs from " << expected << " by "
                                       << std::fabs(actual - expected) << " > " << tol;
}

}  // namespace brelvan::testing
