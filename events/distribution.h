// Lag distributions as values: discrete distributions (from resamples, or the marginals of an
// exact posterior), the distribution of a difference and of a mean of independent draws, and
// the product of the events' kernel density estimates on a common grid. All in double.
#pragma once

#include <utility>
#include <vector>

namespace brelvan::events {

// A discrete distribution: value ascending and distinct, mass[i] > 0 the probability of
// value[i], the masses summing to 1 up to rounding.
struct LagDistribution {
  std::vector<double> value, mass;
};

// The median, the equal-tailed 90 and 95 % intervals and P(lag < 0) of a distribution.
struct DistributionSummary {
  double median = 0.0, p5 = 0.0, p95 = 0.0, p2_5 = 0.0, p97_5 = 0.0, p_negative = 0.0;
};

// The distribution of (value, mass) items already sorted by value: equal values merged, their
// masses summed in list order.
LagDistribution merged_distribution(const std::vector<std::pair<double, double>>& sorted);

// The distribution of n resampled lags d[0..n-1] (n >= 1, finite), each of mass 1/n, equal
// values merged (their masses summed in ascending order).
LagDistribution resampled_distribution(const float* d, int n);

// The p-quantile (0 <= p <= 1) of d (non-empty): the smallest value whose cumulative mass,
// summed in ascending order, reaches p - 1e-12 (the inverse of the distribution function; the
// allowance keeps a cumulative mass that is p but for rounding from passing to the next value).
double quantile(const LagDistribution& d, double p);

// The quantiles 0.5, 0.05, 0.95, 0.025, 0.975 of quantile() and the mass of the values below 0
// (summed in ascending order). d non-empty.
DistributionSummary summarise(const LagDistribution& d);

// d with its spread about its median m = quantile(d, 0.5) multiplied by scale (0 <= scale,
// finite): every value v moved to m + scale (v - m), masses kept, values that become equal
// merged. Its quantiles are those of d moved likewise, its median m. d non-empty.
LagDistribution scaled_about_median(const LagDistribution& d, double scale);

// The most pairwise differences difference_distribution sorts (about 16 bytes each), and the
// steps its grid spans the wider range by beyond them.
inline constexpr long long kDifferenceItems = 1LL << 22;
inline constexpr double kDifferenceBins = 4096.0;

// The distribution of y - x for independent x ~ a and y ~ b (both non-empty). When na nb is at
// most max_items, exact: every pairwise difference b.value[j] - a.value[i] with mass
// a.mass[i] * b.mass[j], sorted, equal differences merged (masses summed in the order i, then
// j); O(na nb log(na nb)). Beyond (the midpoints of two posteriors on uneven times, whose every
// pair is a value of its own: 200 points give 10^4 values a side), on the grid of multiples of
// step, the smallest positive spacing between adjacent values of either side but at least the
// wider side's range / kDifferenceBins: each value moved to its nearest multiple (masses of a
// multiple summed in value order; exact for values on the grid), the two convolved densely
// (sums in the order of a's multiples, then b's), multiples of no mass left out; each
// difference moves by at most one step. O(na + nb + (range / step)^2).
LagDistribution difference_distribution(const LagDistribution& a, const LagDistribution& b,
                                        long long max_items = kDifferenceItems);

// The distribution of the mean of one independent draw from each of events (at least one, each
// non-empty), by successive convolution on the grid of multiples of step (> 0): every value is
// first moved to the nearest multiple of step (exact for values on the grid, such as lags on a
// search grid of that step; otherwise each value moves by at most step / 2 and so does the
// mean), then the distributions of the sums are convolved in event order and the sum k * step
// divided by the count. Cost: (sum of the events' ranges / step) times the support of each.
// Precondition: every |value| / step below 2^52.
LagDistribution mean_distribution(const std::vector<LagDistribution>& events, double step);

// A density on the even grid lo + i * step (i < density.size()), normalised so that its
// cumulative trapezoid sums, cdf, end at 1; cdf[0] = 0. One point (step 0, density {1}) is a
// point mass at lo.
struct GridDensity {
  double lo = 0.0, step = 0.0;
  std::vector<double> density, cdf;
};

// Silverman's rule of thumb for a Gaussian kernel: 0.9 min(s, IQR / 1.34) n^(-1/5), s the
// standard deviation (divisor n - 1), IQR the difference of the 0.75 and 0.25 quantiles
// (interpolated between the order statistics at (n - 1) p); s alone when the IQR is 0, and 0
// when s is 0 (all values equal) or n = 1. sorted[0..n-1] ascending, finite.
double silverman_bandwidth(const float* sorted, int n);

// The grid's points for the product of the events' densities (docs/lags.md, "Combining events").
inline constexpr int kProductGridPoints = 2000;

// The normalised product of the events' Gaussian kernel density estimates of their resampled
// lags (each events[e] non-empty, finite; at least one event): the density of one common lag
// measured by every event. Each event's bandwidth is silverman_bandwidth; the grid has `points`
// (>= 2) points from min_e(min lag - 4 h_e) to max_e(max lag + 4 h_e); an event whose lags are
// all equal (h = 0) takes the grid step as its bandwidth. Each log density is evaluated at every
// grid point as a log-sum-exp over the event's distinct lags weighted by their share (no
// underflow far from them), the logs summed in event order, exponentiated after subtracting
// their maximum and normalised. Cost: points times the events' distinct lags. When
// every lag of every event is one value, the result is the point mass there.
GridDensity product_of_densities(const std::vector<std::vector<float>>& events, int points);

// Silverman's rule for a weighted distribution d (non-empty): 0.9 min(s, IQR / 1.34) n^(-1/5)
// with s the standard deviation of d (masses as weights, divisor their sum), IQR the difference
// of quantile() at 0.75 and 0.25, and n the effective count (sum of masses)^2 / (sum of their
// squares); s alone when the IQR is 0, and 0 when d has one value. Sums in ascending order.
double weighted_silverman_bandwidth(const LagDistribution& d);

// The normalised product of the events' Gaussian kernel density estimates of weighted discrete
// distributions (each events[e] non-empty; at least one event), as the resampled version does
// with weighted_silverman_bandwidth: the grid of `points` (>= 2) from min_e(min value - 4 h_e)
// to max_e(max value + 4 h_e), an event of one value taking the grid step, log-sum-exp kernels
// weighted by mass, logs summed in event order; a point mass when every event is one value.
GridDensity product_of_densities(const std::vector<LagDistribution>& events, int points);

// The p-quantile (0 <= p <= 1) of g: x where the cdf, linear between grid points, reaches p (the
// first grid interval where it does); lo for a point mass.
double grid_quantile(const GridDensity& g, double p);

// The cdf of g at x, linear between grid points, 0 below and 1 above the grid; for a point mass
// at lo, 1 when x > lo and 0 otherwise (so that P(lag < 0) of a mass at 0 is 0).
double grid_cdf(const GridDensity& g, double x);

// The quantiles 0.5, 0.05, 0.95, 0.025, 0.975 of grid_quantile and P(lag < 0) = grid_cdf(g, 0).
DistributionSummary summarise(const GridDensity& g);

}  // namespace brelvan::events
