#include "diagnostics/persistence.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/screen.h"
#include "tests/support/capture.h"
#include "tests/support/near.h"

namespace brelvan {
namespace {

using testing::kDoubleRel;
using testing::near;

constexpr double kNoPersistence = -999.999;
// Half a unit of the last digit quoted for a reference value.
constexpr double kFourDecimals = 0.5e-4;
constexpr double kTwoDecimals = 0.5e-2;
// Brent's result against a known minimiser: the stopping rule allows about 2 tol |x|.
constexpr double kMinimiserAccuracy = 1e-6;

using testing::CoutCapture;

struct Estimate {
  double a = -7.0;
  double tau = -7.0;
  std::vector<double> wt;
  std::vector<double> wx;
  std::string said;
};

Estimate estimate(const std::vector<float>& t, const std::vector<float>& x) {
  Estimate e;
  const int n = int(t.size());
  e.wt.assign(n, -7.0);
  e.wx.assign(n, -7.0);
  CoutCapture capture;
  rhoest(t.data(), x.data(), n, e.a, e.tau, e.wt.data(), e.wx.data());
  e.said = capture.str();
  return e;
}

TEST(Rhoest, ReproducesTheWorkedExamples) {
  const std::vector<float> drift = {1.0f, 0.8f, 0.5f, 0.1f, -0.3f, -0.6f, -0.5f, -0.2f};
  const struct {
    const char* name;
    std::vector<float> t;
    std::vector<float> x;
    double b, b_tol;
    double a, a_tol;
    double tau, tau_tol;
  } cases[] = {
      {"rho 0.2, even", {0, 1, 2, 3, 4, 5}, {1, 1, -1, -1, 1, 1},
       std::log(5.0), kDoubleRel, 0.2747, kFourDecimals, 0.4809, kFourDecimals},
      {"rho above 1, even", {0, 1, 2, 3, 4, 5, 6, 7}, drift,
       -0.0931, kFourDecimals, 1.2950, kFourDecimals, 41.55, kTwoDecimals},
      {"rho above 1, uneven", {0, 1, 3, 4, 6, 7, 9, 10}, drift,
       -0.0652, kFourDecimals, 1.2896, kFourDecimals, 60.34, kTwoDecimals},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Estimate e = estimate(c.t, c.x);
    // The second time is 1 in every case, so its rescaled value is b.
    EXPECT_TRUE(near(e.wt[1], c.b, c.b_tol == kDoubleRel ? kDoubleRel : 0.0, c.b_tol));
    EXPECT_TRUE(near(e.a, c.a, 0.0, c.a_tol));
    EXPECT_TRUE(near(e.tau, c.tau, 0.0, c.tau_tol));
    for (size_t i = 0; i < c.t.size(); ++i) {
      EXPECT_EQ(e.wt[i], e.wt[1] * c.t[i]);
      EXPECT_EQ(e.wx[i], double(c.x[i]));
    }
    EXPECT_EQ(e.said, "");
  }
}

TEST(Rhoest, GivesTheSameBitsOnAnyNumberOfThreads) {
  // Long enough that the objective's terms are split over threads, with parts of unequal size;
  // uneven times and a persistent series, so that every term has its own power.
  const int n = 200003;
  std::vector<float> t(n), x(n);
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / double(1 << 24) - 0.5;
  };
  double e = 0.0, time = 0.0;
  for (int i = 0; i < n; ++i) {
    time += 0.5 + (next() + 0.5);
    e = 0.7 * e + next();
    t[i] = static_cast<float>(time);
    x[i] = static_cast<float>(e);
  }
  std::vector<double> wt(n), wx(n);
  double a1 = 0.0, tau1 = 0.0;
  rhoest(t.data(), x.data(), n, a1, tau1, wt.data(), wx.data(), 1);
  ASSERT_GT(a1, 0.0);  // a persistence was estimated, not the mark
  for (const int threads : {2, 5, 15}) {
    double a = 0.0, tau = 0.0;
    rhoest(t.data(), x.data(), n, a, tau, wt.data(), wx.data(), threads);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(a1)) << threads;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tau), std::bit_cast<std::uint64_t>(tau1)) << threads;
  }
}

TEST(Rhoest, MarksANonPositiveCoefficient) {
  // Positive lag-one sum (0.57), but at these uneven times the objective is lowest at a < 0.
  const Estimate e = estimate({0.0f, 0.9f, 2.3f, 4.7f, 5.4f}, {1.0f, -1.5f, -2.5f, 0.6f, -0.3f});
  // An independent scan of the objective over the bracket puts its minimum below zero.
  double best_a = 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (int i = -2000; i <= 2000; ++i) {
    const double a = i * 1e-3;
    const double s = skl(a, e.wt.data(), e.wx.data(), 5);
    if (s < best) {
      best = s;
      best_a = a;
    }
  }
  ASSERT_LT(best_a, 0.0);
  EXPECT_TRUE(near(e.a, best_a, 0.0, 1e-3));
  EXPECT_EQ(e.tau, kNoPersistence);
}

TEST(Rhoest, WithoutATimeScalingGivesZeroAndTheMark) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<float> t;
    std::vector<float> x;
  } cases[] = {
      {"one point", {3}, {1}},
      {"all zero", {0, 1, 2, 3}, {0, 0, 0, 0}},
      {"negative lag-one sum", {0, 1, 2, 3}, {1, -1, 1, -1}},
      {"standardised equal residuals", {0, 1, 2, 3}, {nan, nan, nan, nan}},
      {"equal nonzero values (rho 1)", {0, 1, 2, 3}, {2, 2, 2, 2}},
      {"equal times", {5, 5, 5}, {1, 0.5f, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Estimate e = estimate(c.t, c.x);
    EXPECT_EQ(e.a, 0.0);
    EXPECT_EQ(e.tau, kNoPersistence);
    EXPECT_EQ(e.said, "");
    EXPECT_EQ(e.wt[0], double(c.t[0]));  // the work arrays still hold the copies
  }
}

TEST(Skl, SumsPredictionErrorsAndTheEndPenalty) {
  const double t2[] = {0.0, 2.0};
  const double x2[] = {1.0, 3.0};
  const double t3[] = {0.0, 1.0, 3.0};
  const double x3[] = {2.0, 1.0, 1.0};
  const struct {
    const char* name;
    double a;
    const double* t;
    const double* x;
    int n;
    double s;
  } cases[] = {
      // n = 2: one term (3 - sigma |a|^2 * 1)^2 and the penalty a^2 * 9.
      {"one term", 0.5, t2, x2, 2, 2.75 * 2.75 + 2.25},
      {"negative a predicts with -|a|^dt", -0.5, t2, x2, 2, 3.25 * 3.25 + 2.25},
      {"a = 0 predicts 0", 0.0, t2, x2, 2, 9.0},
      {"a = -0 predicts -0", -0.0, t2, x2, 2, 9.0},
      // Spacings 1 and 2: (1 - 0.5 * 2)^2 + (1 - 0.25 * 1)^2 + 0.25 * 1.
      {"uneven spacing", 0.5, t3, x3, 3, 0.0 + 0.5625 + 0.25},
      {"uneven spacing, negative a", -0.5, t3, x3, 3, 4.0 + 1.5625 + 0.25},
      {"one point: penalty only", 0.5, x2 + 1, x2 + 1, 1, 2.25},
      {"no points", 0.5, t2, x2, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skl(c.a, c.t, c.x, c.n), c.s);
  }
}

// Objectives with a record of their calls.
int calls = 0;
double first_trial = 0.0;
double record(double a) {
  if (calls++ == 0) first_trial = a;
  return a;
}
double parabola(double a, const double*, const double*, int) {
  record(a);
  return (a - 0.7) * (a - 0.7);
}
double kink(double a, const double*, const double*, int) {
  record(a);
  return std::fabs(a - 0.7);
}
double slope(double a, const double*, const double*, int) { return record(a); }

TEST(Brent, FindsKnownMinimaInsideTheBracket) {
  const struct {
    const char* name;
    Objective f;
    double c1, c3;
    double minimiser;
  } cases[] = {
      {"parabola", parabola, -2.0, 2.0, 0.7},
      {"bracket given high end first", parabola, 2.0, -2.0, 0.7},
      {"kink, golden sections only", kink, -2.0, 2.0, 0.7},
      {"minimum at the lower end", slope, -2.0, 2.0, -2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    double xmin = 0.0;
    CoutCapture capture;
    const double fmin = brent(c.c1, 0.3678, c.c3, c.f, 3e-8, xmin, nullptr, nullptr, 0);
    EXPECT_EQ(capture.str(), "");
    EXPECT_EQ(first_trial, 0.3678);
    EXPECT_LE(calls, 101);
    EXPECT_TRUE(near(xmin, c.minimiser, 0.0, kMinimiserAccuracy));
    EXPECT_GE(xmin, -2.0);
    EXPECT_LE(xmin, 2.0);
    const int before = calls;
    EXPECT_EQ(fmin, c.f(xmin, nullptr, nullptr, 0));
    calls = before;
  }
}

TEST(Brent, WarnsOnceAtTheIterationLimitAndKeepsTheBestPoint) {
  // With tol = 0 the tolerance is 1e-18, far below the spacing of doubles near 0.7, so the
  // bracket can never be narrowed enough to stop.
  calls = 0;
  double xmin = 0.0;
  CoutCapture capture;
  const double fmin = brent(-2.0, 0.3678, 2.0, parabola, 0.0, xmin, nullptr, nullptr, 0);
  EXPECT_EQ(capture.str(), " brent exceed maximum iterations\n");
  EXPECT_EQ(calls, 101);  // the start and one trial per iteration
  EXPECT_TRUE(near(xmin, 0.7, 0.0, kMinimiserAccuracy));
  EXPECT_EQ(fmin, (xmin - 0.7) * (xmin - 0.7));
}

TEST(Brent, WarnsWhereTheFrontEndSendsTheNumericsWarnings) {
  // A command whose standard output holds JSON Lines sends the warning to standard error.
  std::ostringstream err;
  CoutCapture capture;
  double xmin = 0.0;
  {
    const NumericWarningsTo to_err(err);
    brent(-2.0, 0.3678, 2.0, parabola, 0.0, xmin, nullptr, nullptr, 0);
  }
  EXPECT_EQ(err.str(), " brent exceed maximum iterations\n");
  EXPECT_EQ(capture.str(), "");
  brent(-2.0, 0.3678, 2.0, parabola, 0.0, xmin, nullptr, nullptr, 0);  // back on the screen
  EXPECT_EQ(capture.str(), " brent exceed maximum iterations\n");
}

}  // namespace
}  // namespace brelvan
