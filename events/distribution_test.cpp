#include "events/distribution.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan::events {
namespace {

void expect_distribution(const LagDistribution& d, const std::vector<double>& value,
                         const std::vector<double>& mass) {
  ASSERT_EQ(d.value.size(), value.size());
  ASSERT_EQ(d.mass.size(), mass.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    EXPECT_EQ(d.value[i], value[i]) << i;
    EXPECT_NEAR(d.mass[i], mass[i], 1e-15) << i;
  }
}

// A distribution of n distinct values spread unevenly over [lo, lo + span], masses a bump.
LagDistribution uneven(int n, double lo, double span, unsigned seed) {
  LagDistribution d;
  double t = lo, total = 0.0;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    t += span / n * (0.5 + (seed >> 8) / double(1u << 24));
    d.value.push_back(t);
    d.mass.push_back(std::exp(-0.5 * std::pow((t - lo - 0.5 * span) / (0.15 * span), 2.0)));
    total += d.mass.back();
  }
  for (double& m : d.mass) m /= total;
  return d;
}

TEST(DifferenceDistribution, BeyondItsItemsMovesEachDifferenceByAtMostOneGridStep) {
  // Uneven values, exact with the default bound and on the grid with a bound of 1000: the step
  // the smallest spacing (400 values over 100), or the wider range over kDifferenceBins
  // (10 000 values over 100).
  struct Case {
    int na;
    double step;
  };
  for (const Case& c : {Case{400, 0.0}, Case{10000, 100.0 / kDifferenceBins}}) {
    const LagDistribution a = uneven(c.na, 0.0, 100.0, 7u), b = uneven(200, 8.0, 60.0, 11u);
    double step = INFINITY;
    for (const LagDistribution* d : {&a, &b})
      for (std::size_t i = 1; i < d->value.size(); ++i)
        step = std::min(step, d->value[i] - d->value[i - 1]);
    step = std::max(step, (a.value.back() - a.value.front()) / kDifferenceBins);
    if (c.step > 0.0) {
      EXPECT_NEAR(step, c.step, 0.01 * c.step);
    }
    const LagDistribution exact = difference_distribution(a, b);
    ASSERT_GT(exact.value.size(), std::size_t(c.na) * 199u) << c.na;  // nearly all distinct
    const LagDistribution grid = difference_distribution(a, b, 1000);
    EXPECT_LE(grid.value.size(), std::size_t((100.0 + 60.0) / step) + 3);
    double total = 0.0;
    for (std::size_t i = 0; i < grid.value.size(); ++i) {
      total += grid.mass[i];
      EXPECT_NEAR(grid.value[i] / step, std::nearbyint(grid.value[i] / step), 1e-6);
      if (i > 0) {
        EXPECT_GT(grid.value[i], grid.value[i - 1]);
      }
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    for (const double p : {0.0, 0.025, 0.05, 0.5, 0.95, 0.975, 1.0})
      EXPECT_NEAR(quantile(grid, p), quantile(exact, p), step * (1.0 + 1e-9)) << c.na << " " << p;
  }
  // Values on the grid of their spacing, coarser than range / kDifferenceBins, stay where they
  // are: the grid's result is the exact one.
  const LagDistribution c{{-1.5, 0.0, 1.5}, {0.2, 0.3, 0.5}};
  const LagDistribution e{{0.0, 1.5, 3.0}, {0.25, 0.25, 0.5}};
  const LagDistribution on = difference_distribution(c, e, 4);
  expect_distribution(on, difference_distribution(c, e).value, difference_distribution(c, e).mass);
}

TEST(DifferenceDistribution, IsEveryPairwiseDifferenceWithEqualDifferencesMerged) {
  const LagDistribution a{{-1.0, 0.5, 2.0}, {0.2, 0.3, 0.5}};
  const LagDistribution b{{0.0, 1.5, 3.0}, {0.25, 0.25, 0.5}};
  // By hand, b - a: from -1: 1 (.05), 2.5 (.05), 4 (.1); from 0.5: -0.5 (.075), 1 (.075),
  // 2.5 (.15); from 2: -2 (.125), -0.5 (.125), 1 (.25).
  const LagDistribution d = difference_distribution(a, b);
  expect_distribution(d, {-2.0, -0.5, 1.0, 2.5, 4.0}, {0.125, 0.2, 0.375, 0.2, 0.1});
  // Cumulative .125, .325, .7, .9, 1.
  const DistributionSummary s = summarise(d);
  EXPECT_EQ(s.median, 1.0);
  EXPECT_EQ(s.p5, -2.0);
  EXPECT_EQ(s.p2_5, -2.0);
  EXPECT_EQ(s.p95, 4.0);
  EXPECT_EQ(s.p97_5, 4.0);
  EXPECT_NEAR(s.p_negative, 0.325, 1e-15);
  // Swapping the sides mirrors the distribution.
  const LagDistribution m = difference_distribution(b, a);
  expect_distribution(m, {-4.0, -2.5, -1.0, 0.5, 2.0}, {0.1, 0.2, 0.375, 0.2, 0.125});
}

TEST(ResampledDistribution, MergesEqualLagsAndItsQuantilesAreTheInverseDistributionFunction) {
  const float d[] = {3, -1, 3, 0, 3};
  expect_distribution(resampled_distribution(d, 5), {-1.0, 0.0, 3.0}, {0.2, 0.2, 0.6});
  // 1..20 at 1/20 each: the 10th cumulative mass sums to 0.49999999999999994 and the 19th to
  // 0.9500000000000003, yet the median is 10 and the 95 % point 19 exactly as by hand.
  std::vector<float> v;
  for (int i = 20; i >= 1; --i) v.push_back(static_cast<float>(i));
  const DistributionSummary s = summarise(resampled_distribution(v.data(), 20));
  EXPECT_EQ(s.median, 10.0);
  EXPECT_EQ(s.p5, 1.0);
  EXPECT_EQ(s.p95, 19.0);
  EXPECT_EQ(s.p2_5, 1.0);
  EXPECT_EQ(s.p97_5, 20.0);
  EXPECT_EQ(s.p_negative, 0.0);
}

TEST(MeanDistribution, ConvolvesTheEventsOnTheGridAndDividesByTheirCount) {
  struct Case {
    std::vector<LagDistribution> events;
    double step;
    std::vector<double> value, mass;
  };
  const Case cases[] = {
      // (0|2) and (0|4): means 0, 2 (.5 .25, .5 .75) and 1, 3 (.5 .25, .5 .75).
      {{{{0.0, 2.0}, {0.5, 0.5}}, {{0.0, 4.0}, {0.25, 0.75}}},
       1.0,
       {0.0, 1.0, 2.0, 3.0},
       {0.125, 0.125, 0.375, 0.375}},
      // Off the grid: 1.4 moves to 1; means (1 + 0) / 2 and (1 + 2) / 2.
      {{{{1.4}, {1.0}}, {{0.0, 2.0}, {0.5, 0.5}}}, 1.0, {0.5, 1.5}, {0.5, 0.5}},
      // Three events on a grid of 0.5 with a gap in the sums: -1|1, -1|1, 0.5.
      {{{{-1.0, 1.0}, {0.5, 0.5}}, {{-1.0, 1.0}, {0.5, 0.5}}, {{0.5}, {1.0}}},
       0.5,
       {-0.5, 0.5 / 3.0, 2.5 / 3.0},
       {0.25, 0.5, 0.25}},
  };
  for (const Case& c : cases) {
    const LagDistribution d = mean_distribution(c.events, c.step);
    ASSERT_EQ(d.value.size(), c.value.size());
    for (std::size_t i = 0; i < c.value.size(); ++i) {
      EXPECT_NEAR(d.value[i], c.value[i], 1e-15) << i;
      EXPECT_NEAR(d.mass[i], c.mass[i], 1e-15) << i;
    }
  }
}

TEST(SilvermanBandwidth, TakesTheSmallerSpreadAndTheStandardDeviationWhenTheIqrIsZero) {
  const float spread[] = {0, 1, 2, 3, 4};  // s = sqrt(10 / 4), IQR = 3 - 1
  EXPECT_NEAR(silverman_bandwidth(spread, 5), 0.9 * (2.0 / 1.34) * std::pow(5.0, -0.2), 1e-14);
  const float tied[] = {0, 0, 0, 0, 10};  // IQR 0; mean 2, squares 4 * 4 + 64
  EXPECT_NEAR(silverman_bandwidth(tied, 5), 0.9 * std::sqrt(80.0 / 4.0) * std::pow(5.0, -0.2),
              1e-14);
  const float equal[] = {3, 3, 3};
  EXPECT_EQ(silverman_bandwidth(equal, 3), 0.0);
}

// n lags at the normal quantiles (k + 1/2) / n of mean mu and deviation sigma.
std::vector<float> normal_lags(double mu, double sigma, int n) {
  std::vector<float> v;
  for (int k = 0; k < n; ++k) {
    const double p = (k + 0.5) / n;
    double lo = -10.0, hi = 10.0;  // bisection on Phi(z) = erfc(-z / sqrt 2) / 2
    for (int i = 0; i < 100; ++i) {
      const double mid = 0.5 * (lo + hi);
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    v.push_back(static_cast<float>(mu + sigma * 0.5 * (lo + hi)));
  }
  return v;
}

TEST(ProductOfDensities, TwoGaussianEventsGiveTheProductGaussian) {
  // The kernel estimate of a normal sample is close to the normal widened by the kernel:
  // variance sigma^2 + h^2, h = 0.9 sigma n^(-1/5) (the IQR / 1.34 exceeds sigma). The product
  // of two normals is the normal of precision-weighted mean and summed precisions.
  const int n = 2000;
  const double mu1 = -10.0, sigma1 = 4.0, mu2 = 2.0, sigma2 = 3.0;
  const double h1 = 0.9 * sigma1 * std::pow(n, -0.2), h2 = 0.9 * sigma2 * std::pow(n, -0.2);
  const double v1 = sigma1 * sigma1 + h1 * h1, v2 = sigma2 * sigma2 + h2 * h2;
  const double v = 1.0 / (1.0 / v1 + 1.0 / v2), s = std::sqrt(v);
  const double mu = v * (mu1 / v1 + mu2 / v2);
  const GridDensity g = product_of_densities(
      {normal_lags(mu1, sigma1, n), normal_lags(mu2, sigma2, n)}, kProductGridPoints);
  ASSERT_EQ(g.density.size(), static_cast<std::size_t>(kProductGridPoints));
  EXPECT_NEAR(g.cdf.back(), 1.0, 1e-15);
  const DistributionSummary q = summarise(g);
  const double tolerance = 0.01 * s + g.step;
  EXPECT_NEAR(q.median, mu, tolerance);
  EXPECT_NEAR(q.p5, mu - 1.6448536 * s, tolerance);
  EXPECT_NEAR(q.p95, mu + 1.6448536 * s, tolerance);
  EXPECT_NEAR(q.p2_5, mu - 1.9599640 * s, tolerance);
  EXPECT_NEAR(q.p97_5, mu + 1.9599640 * s, tolerance);
  EXPECT_NEAR(q.p_negative, 0.5 * std::erfc(mu / s / std::sqrt(2.0)), 0.005);
}

TEST(ProductOfDensities, EventsFarApartMeetBetweenTheirNearestKernels) {
  // N(0, 1) and N(100, 1) samples: between them each density alone underflows, and the
  // product is that of the two nearest kernels, the largest lag of the first and the smallest
  // of the second (mirror images about 50), each of bandwidth h: centre 50, deviation h / sqrt 2.
  const int n = 2000;
  const std::vector<float> a = normal_lags(0.0, 1.0, n), b = normal_lags(100.0, 1.0, n);
  const GridDensity g = product_of_densities({a, b}, kProductGridPoints);
  const double s = silverman_bandwidth(a.data(), n) / std::sqrt(2.0);
  const DistributionSummary q = summarise(g);
  EXPECT_NEAR(q.median, 50.0, 1e-3);
  EXPECT_NEAR(q.p95 - q.p5, 2.0 * 1.6448536 * s, 0.5 * g.step);
  EXPECT_NEAR(q.p97_5 - q.p2_5, 2.0 * 1.9599640 * s, 0.5 * g.step);
  EXPECT_EQ(q.p_negative, 0.0);
}

TEST(ProductOfDensities, OneValueEverywhereIsAPointMassAndAnEventOfEqualLagsPinsTheProduct) {
  for (const float v : {-2.0f, 0.0f, 3.0f}) {
    const GridDensity g = product_of_densities({{v, v, v}, {v, v}}, kProductGridPoints);
    const DistributionSummary s = summarise(g);
    EXPECT_EQ(s.median, v);
    EXPECT_EQ(s.p2_5, v);
    EXPECT_EQ(s.p97_5, v);
    EXPECT_EQ(s.p_negative, v < 0.0f ? 1.0 : 0.0);
  }
  // An event whose lags are all 5 (bandwidth the grid step) against a wide one: the product
  // lies within a few grid steps of 5.
  const GridDensity g =
      product_of_densities({std::vector<float>(50, 5.0f), normal_lags(0.0, 10.0, 500)},
                           kProductGridPoints);
  const DistributionSummary s = summarise(g);
  EXPECT_NEAR(s.median, 5.0, 0.5 * g.step);
  EXPECT_NEAR(s.p2_5, 5.0, 3.0 * g.step);
  EXPECT_NEAR(s.p97_5, 5.0, 3.0 * g.step);
  EXPECT_EQ(s.p_negative, 0.0);
}

TEST(WeightedSilvermanBandwidth, UsesTheWeightedSpreadAndTheEffectiveCount) {
  // 0, 1, 2, 3 at 0.1, 0.4, 0.4, 0.1: mean 1.5, variance 0.65 (s 0.806), quartiles 1 and 2
  // (IQR / 1.34 = 0.746 the smaller), effective count 1 / 0.34.
  EXPECT_NEAR(weighted_silverman_bandwidth({{0.0, 1.0, 2.0, 3.0}, {0.1, 0.4, 0.4, 0.1}}),
              0.9 / 1.34 * std::pow(1.0 / 0.34, -0.2), 1e-14);
  // 0 or 10 at 1/2: the quartiles coincide (IQR 0), so s = 5 alone with n = 2.
  EXPECT_NEAR(weighted_silverman_bandwidth({{0.0, 10.0}, {0.5, 0.5}}),
              0.9 * 5.0 * std::pow(2.0, -0.2), 1e-14);
  EXPECT_EQ(weighted_silverman_bandwidth({{4.0}, {1.0}}), 0.0);
}

TEST(ProductOfDensities, TwoWeightedNormalDistributionsGiveTheProductGaussian) {
  // Normal masses on a grid of step 0.25: N(-10, 4^2) and N(0, 3^2). Each kernel estimate is
  // close to a normal of variance sd^2 + h^2, and their product a normal of the product's moments.
  const auto normal = [](double mu, double sd) {
    LagDistribution d;
    double total = 0.0;
    for (double v = mu - 8 * sd; v <= mu + 8 * sd; v += 0.25) {
      d.value.push_back(v);
      d.mass.push_back(std::exp(-0.5 * (v - mu) * (v - mu) / (sd * sd)));
      total += d.mass.back();
    }
    for (double& m : d.mass) m /= total;
    return d;
  };
  const LagDistribution a = normal(-10.0, 4.0), b = normal(0.0, 3.0);
  const double va = 16.0 + std::pow(weighted_silverman_bandwidth(a), 2.0);
  const double vb = 9.0 + std::pow(weighted_silverman_bandwidth(b), 2.0);
  const double mu = (-10.0 * vb) / (va + vb), s = std::sqrt(va * vb / (va + vb));
  const GridDensity g = product_of_densities(std::vector<LagDistribution>{a, b},
                                             kProductGridPoints);
  const DistributionSummary q = summarise(g);
  const double tolerance = 0.02 * s + g.step;
  EXPECT_NEAR(q.median, mu, tolerance);
  EXPECT_NEAR(q.p5, mu - 1.6448536 * s, tolerance);
  EXPECT_NEAR(q.p97_5, mu + 1.9599640 * s, tolerance);
  // One value in every event: the point mass there.
  const GridDensity point = product_of_densities(
      std::vector<LagDistribution>{{{3.0}, {1.0}}, {{3.0}, {1.0}}}, kProductGridPoints);
  EXPECT_EQ(summarise(point).median, 3.0);
}

}  // namespace
}  // namespace brelvan::events
