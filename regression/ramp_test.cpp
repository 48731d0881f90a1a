/*
 * Checks the closed-form levels and residual sum of a ramp fit against results had another way: a
 * direct 2x2 solve, segment means, data on a known ramp, and rescaled weights. Each case builds a
 * series, and fit_of forms the segment sums from their definition before calling candidate_fit, so
 * the updating of sums during a search plays no part. Indices i and j are 1-based throughout,
 * while the vectors are 0-based.
 */
#include "regression/ramp.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/near.h"

namespace brelvan {
namespace {

using testing::kDoubleRel;
using testing::near;

// The closed form eliminates through sums and differences; against a plain 2x2 solve it agrees
// to a few hundred ulps on well-conditioned data.
constexpr double kClosedFormRel = 1e-9;
// A residual sum of data that lies on the ramp is zero up to the rounding of values near 1.
constexpr double kOnRampSsq = 1e-24;

struct Series {
  std::vector<float> t, x, w;
  int n() const { return static_cast<int>(t.size()); }
};

// Gaps of at least 0.1 keep the times strictly increasing, so t2 - t1 is never zero, and weights
// of at least 0.2 keep the divisors away from zero.
Series random_series(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> gap(0.1f, 3.0f), val(-2.0f, 5.0f), wt(0.2f, 4.0f);
  Series s;
  float t = 100.0f;
  for (int k = 0; k < n; ++k) {
    t += gap(rng);
    s.t.push_back(t);
    s.x.push_back(val(rng));
    s.w.push_back(wt(rng));
  }
  return s;
}

// The ten sums straight from their definition.
SegmentSums sums_of(const Series& s, int i, int j) {
  SegmentSums m;
  for (int k = 1; k <= s.n(); ++k) {
    const double w = s.w[k - 1], t = s.t[k - 1], x = s.x[k - 1];
    // The change points belong to the outer segments: with i = 2 and j = 5, points 1 and 2 are
    // left, 3 and 4 middle, and 5 onwards right.
    if (k <= i) {
      m.WL += w;
      m.XL += w * x;
    } else if (k < j) {
      m.S0 += w;
      m.S1 += w * t;
      m.S2 += w * t * t;
      m.Sx += w * x;
      m.Stx += w * t * x;
    } else {
      m.WR += w;
      m.XR += w * x;
    }
  }
  return m;
}

double xall_of(const SegmentSums& m) { return m.XL + m.Sx + m.XR; }

// The two normal equations solved directly, and the sum of squares of that solution.
CandidateFit normal_equations(const Series& s, int i, int j) {
  const double t1 = s.t[i - 1], t2 = s.t[j - 1];
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
  // The share of x2 in the ramp's value at point k, the rest being x1. Between times 3 and 7, a
  // middle point at 5 gets 0.5.
  auto lambda = [&](int k) {
    if (k <= i) return 0.0;
    if (k >= j) return 1.0;
    return (s.t[k - 1] - t1) / (t2 - t1);
  };
  for (int k = 1; k <= s.n(); ++k) {
    const double l = lambda(k), w = s.w[k - 1], x = s.x[k - 1];
    a11 += w * (1 - l) * (1 - l);
    a12 += w * l * (1 - l);
    a22 += w * l * l;
    b1 += w * (1 - l) * x;
    b2 += w * l * x;
  }
  // Positive for positive weights: point 1 has share 0 and point n share 1, so the two equations
  // are independent.
  const double det = a11 * a22 - a12 * a12;
  CandidateFit f;
  f.x1 = (b1 * a22 - b2 * a12) / det;
  f.x2 = (a11 * b2 - a12 * b1) / det;
  for (int k = 1; k <= s.n(); ++k) {
    const double l = lambda(k);
    const double r = (1 - l) * f.x1 + l * f.x2 - s.x[k - 1];
    f.ssq += s.w[k - 1] * r * r;
  }
  return f;
}

CandidateFit fit_of(const Series& s, int i, int j) {
  const SegmentSums m = sums_of(s, i, j);
  return candidate_fit(s.t.data(), s.x.data(), s.w.data(), s.n(), i, j, m, xall_of(m));
}

TEST(CandidateFit, SolvesTheNormalEquationsForEveryPair) {
  std::mt19937 rng(11);
  for (const int n : {4, 7, 15}) {
    const Series s = random_series(rng, n);
    // Covers the extremes too: an empty middle at j = i + 1 and single-point outer segments at i =
    // 1 or j = n.
    for (int i = 1; i < n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " i " << i << " j " << j);
        const CandidateFit got = fit_of(s, i, j);
        const CandidateFit want = normal_equations(s, i, j);
        EXPECT_TRUE(near(got.x1, want.x1, kClosedFormRel, kClosedFormRel));
        EXPECT_TRUE(near(got.x2, want.x2, kClosedFormRel, kClosedFormRel));
        EXPECT_TRUE(near(got.ssq, want.ssq, kClosedFormRel, kClosedFormRel));
      }
  }
}

TEST(CandidateFit, AdjacentIndicesGiveTheSegmentMeans) {
  std::mt19937 rng(5);
  const Series s = random_series(rng, 9);
  for (int i = 1; i < s.n(); ++i) {
    SCOPED_TRACE(i);
    double wl = 0, xl = 0, wr = 0, xr = 0;
    for (int k = 1; k <= s.n(); ++k) {
      (k <= i ? wl : wr) += s.w[k - 1];
      (k <= i ? xl : xr) += double(s.w[k - 1]) * s.x[k - 1];
    }
    // With no middle point the S sums vanish, leaving N = -2 XR and D = -2 WR, so x2 = XR / WR and
    // x1 = XL / WL.
    const CandidateFit f = fit_of(s, i, i + 1);
    EXPECT_TRUE(near(f.x1, xl / wl, kDoubleRel, kDoubleRel));
    EXPECT_TRUE(near(f.x2, xr / wr, kDoubleRel, kDoubleRel));
  }
}

TEST(CandidateFit, ReproducesValuesLyingOnARampAtItsDataTimes) {
  // Ramp (3, 2) - (7, -1) sampled at 0..9 (slope -0.75, exact in floats), random weights.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> wt(0.1f, 10.0f);
  Series s;
  for (int k = 0; k < 10; ++k) {
    const float t = float(k);
    s.t.push_back(t);
    s.x.push_back(t <= 3 ? 2.0f : t >= 7 ? -1.0f : 2.0f - 0.75f * (t - 3.0f));
    s.w.push_back(wt(rng));
  }
  // Points 4 and 8 are the times 3 and 7, where the ramp bends.
  const CandidateFit f = fit_of(s, 4, 8);
  EXPECT_TRUE(near(f.x1, 2.0, kDoubleRel, kDoubleRel));
  EXPECT_TRUE(near(f.x2, -1.0, kDoubleRel, kDoubleRel));
  EXPECT_LE(f.ssq, kOnRampSsq);
}

TEST(CandidateFit, ScalingTheWeightsScalesTheSumAndKeepsTheLevels) {
  std::mt19937 rng(8);
  // The smallest weight, 0.2, becomes round(1.6) / 8 = 0.25, so the rounding leaves none at zero.
  Series s = random_series(rng, 12);
  // Weights in eighths, so that three times a weight is still exact in a float.
  for (float& w : s.w) w = std::round(w * 8.0f) / 8.0f;
  struct Case {
    float factor;
    bool exact;  // a power of two scales every sum without rounding
  };
  for (const Case c : {Case{4.0f, true}, Case{0.125f, true}, Case{3.0f, false}}) {
    SCOPED_TRACE(c.factor);
    Series scaled = s;
    for (float& w : scaled.w) w *= c.factor;
    for (const auto& [i, j] : {std::pair{2, 9}, std::pair{5, 6}, std::pair{1, 12}}) {
      const CandidateFit a = fit_of(s, i, j);
      const CandidateFit b = fit_of(scaled, i, j);
      if (c.exact) {
        // The factor cancels in the levels, and a power of two leaves each rounding unchanged,
        // hence equality to the last bit.
        EXPECT_EQ(b.x1, a.x1);
        EXPECT_EQ(b.x2, a.x2);
        EXPECT_EQ(b.ssq, a.ssq * c.factor);
      } else {
        EXPECT_TRUE(near(b.x1, a.x1, kClosedFormRel));
        EXPECT_TRUE(near(b.x2, a.x2, kClosedFormRel));
        EXPECT_TRUE(near(b.ssq, a.ssq * c.factor, kClosedFormRel));
      }
    }
  }
}

TEST(CandidateFit, EqualTimesAtBothChangePointsGiveNotANumber) {
  // Points 2 and 3 share time 2, so d is infinite; multiplied by the empty middle's zero sums it
  // gives not a number, which the levels carry into ssq.
  Series s{{1, 2, 2, 3, 4}, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}};
  EXPECT_TRUE(std::isnan(fit_of(s, 2, 3).ssq));
}

}  // namespace
}  // namespace brelvan
