/*
 * Turns lag samples or discrete posteriors into distributions, combines them by difference, mean
 * or density product, and reads quantiles off the result. Discrete results are built in ascending
 * order with equal values merged, and quantile, the grid steps and the density code all rely on
 * that order. The product path picks a bandwidth per event, sums log densities on a common grid,
 * and normalises into a density with its running integral. Both kinds of distribution end in a
 * summarise overload that shares one quantile template. The functions keep no state between calls.
 */
#include "events/distribution.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace brelvan::events {

// Compares each item only with the last value kept, so equal values must be adjacent in the input.
// The comparison is exact: 1.0 and 1.0 merge, values differing by rounding stay apart.
LagDistribution merged_distribution(const std::vector<std::pair<double, double>>& sorted) {
  LagDistribution d;
  for (const auto& [v, m] : sorted) {
    if (!d.value.empty() && d.value.back() == v) {
      d.mass.back() += m;
    } else {
      d.value.push_back(v);
      d.mass.push_back(m);
    }
  }
  return d;
}

namespace {

// The quantile of sorted[0..n-1] interpolated between the order statistics at (n - 1) p.
double interpolated(const float* sorted, int n, double p) {
  const double pos = static_cast<double>(n - 1) * p;
  const int i = static_cast<int>(std::floor(pos));
  // At p = 1 or n = 1 the position is the last element, and sorted[i + 1] below would read past
  // the end. With n = 5 and p = 0.75, pos is 3 and f is 0, giving sorted[3].
  if (i >= n - 1) return static_cast<double>(sorted[n - 1]);
  const double f = pos - static_cast<double>(i);
  return static_cast<double>(sorted[i]) +
         f * (static_cast<double>(sorted[i + 1]) - static_cast<double>(sorted[i]));
}

// log of the Gaussian kernel density estimate with bandwidth h > 0 at x of the resampled lags
// as the distribution d (the kernels of equal lags taken once, weighted by their mass): a
// log-sum-exp around the largest term, that of the value nearest to x.
double log_kde(const LagDistribution& d, double h, double x) {
  // The first value not below x; the nearest value is either this one or its predecessor, so two
  // candidates settle the largest exponent without a full scan.
  const auto above = std::lower_bound(d.value.begin(), d.value.end(), x);
  double top = -INFINITY;
  for (auto it : {above - (above != d.value.begin() ? 1 : 0), above}) {
    // When x lies above every value, only the predecessor counts. When x is at or below the first
    // value, both candidates are that same value.
    if (it == d.value.end()) continue;
    const double z = (x - *it) / h;
    top = std::max(top, -0.5 * z * z);
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < d.value.size(); ++i) {
    const double z = (x - d.value[i]) / h;
    // Subtracting top makes the nearest term exp(0) = 1, so sum is at least that value's mass and
    // its log stays finite. At 40 bandwidths away, exp(-800) alone would be 0 in double, while top
    // carries the -800 outside the exponential.
    sum += d.mass[i] * std::exp(-0.5 * z * z - top);
  }
  return top + std::log(sum) - std::log(h * std::sqrt(2.0 * std::numbers::pi));
}

}  // namespace

LagDistribution resampled_distribution(const float* d, int n) {
  std::vector<std::pair<double, double>> v(static_cast<std::size_t>(n));
  const double each = 1.0 / static_cast<double>(n);
  for (int k = 0; k < n; ++k) v[k] = {static_cast<double>(d[k]), each};
  std::sort(v.begin(), v.end());
  return merged_distribution(v);
}

double quantile(const LagDistribution& d, double p) {
  double cumulative = 0.0;
  for (std::size_t i = 0; i < d.value.size(); ++i) {
    cumulative += d.mass[i];
    if (cumulative >= p - 1e-12) return d.value[i];
  }
  // Reached only when rounding leaves the total mass short of p by more than the allowance.
  return d.value.back();
}

namespace {

// The median and the limits of the equal-tailed 90 and 95 % intervals by the quantile function q.
template <class Quantile>
DistributionSummary quantiles_of(Quantile q) {
  // p_negative keeps its default of 0 here; each summarise fills it in its own way.
  DistributionSummary s;
  s.median = q(0.5);
  s.p5 = q(0.05);
  s.p95 = q(0.95);
  s.p2_5 = q(0.025);
  s.p97_5 = q(0.975);
  return s;
}

}  // namespace

// A non-negative scale keeps the order, so the moved items can be merged without sorting. Values
// 0, 2, 6 with masses 0.25, 0.5, 0.25 and scale 0.5 have median 2 and become 1, 2, 4; scale 0
// collapses everything onto the median.
LagDistribution scaled_about_median(const LagDistribution& d, double scale) {
  const double m = quantile(d, 0.5);
  std::vector<std::pair<double, double>> items(d.value.size());
  for (std::size_t i = 0; i < d.value.size(); ++i)
    items[i] = {m + scale * (d.value[i] - m), d.mass[i]};
  return merged_distribution(items);
}

DistributionSummary summarise(const LagDistribution& d) {
  DistributionSummary s = quantiles_of([&](double p) { return quantile(d, p); });
  // Ascending order lets the loop stop at the first value that is not negative; a value of exactly
  // 0 adds nothing.
  for (std::size_t i = 0; i < d.value.size() && d.value[i] < 0.0; ++i) s.p_negative += d.mass[i];
  return s;
}

namespace {

// The masses of d at the multiples k0 + i of step (i < size), each value at its nearest.
std::vector<double> on_grid(const LagDistribution& d, double step, long long& k0) {
  // Rounding preserves order, so the first and last values bound every index. With step 0.5,
  // values -0.6, 0.2, 1.1 round to multiples -1, 0, 2: k0 is -1 and the masses land at 0, 1 and 3
  // of four slots.
  k0 = static_cast<long long>(std::nearbyint(d.value.front() / step));
  const long long k1 = static_cast<long long>(std::nearbyint(d.value.back() / step));
  std::vector<double> m(static_cast<std::size_t>(k1 - k0 + 1), 0.0);
  for (std::size_t i = 0; i < d.value.size(); ++i)
    m[static_cast<std::size_t>(static_cast<long long>(std::nearbyint(d.value[i] / step)) - k0)] +=
        d.mass[i];
  return m;
}

double smallest_spacing(const LagDistribution& d) {
  // Stays infinite for a single value, so the other side's spacing wins the minimum in
  // difference_distribution.
  double s = INFINITY;
  for (std::size_t i = 1; i < d.value.size(); ++i) s = std::min(s, d.value[i] - d.value[i - 1]);
  return s;
}

}  // namespace

LagDistribution difference_distribution(const LagDistribution& a, const LagDistribution& b,
                                        long long max_items) {
  if (static_cast<long long>(a.value.size()) * static_cast<long long>(b.value.size()) >
      max_items) {
    // Beyond max_items one side has two values at least, so the range and the step are positive.
    const double range = std::max(a.value.back() - a.value.front(),
                                  b.value.back() - b.value.front());
    // The floor of range / kDifferenceBins bounds the grid: two nearly equal values would
    // otherwise make the step tiny and the dense arrays and double loop huge.
    const double step = std::max(std::min(smallest_spacing(a), smallest_spacing(b)),
                                 range / kDifferenceBins);
    long long ka = 0, kb = 0;
    const std::vector<double> ma = on_grid(a, step, ka), mb = on_grid(b, step, kb);
    // b - a at the multiples (kb - ka - (na - 1)) + i.
    const std::size_t na = ma.size(), nb = mb.size();
    std::vector<double> md(na + nb - 1, 0.0);
    for (std::size_t i = 0; i < na; ++i) {
      if (ma[i] == 0.0) continue;
      // Counting i backwards turns the convolution into a difference while keeping indices
      // non-negative. With na = 3 and nb = 2, the pair i = 2, j = 0 lands at 0 and i = 0, j = 1 at
      // 3, the last slot.
      for (std::size_t j = 0; j < nb; ++j) md[j + (na - 1 - i)] += ma[i] * mb[j];
    }
    const long long k0 = kb - ka - static_cast<long long>(na - 1);
    LagDistribution d;
    // Increasing i already gives ascending, distinct values, so no sort or merge is needed.
    for (std::size_t i = 0; i < md.size(); ++i)
      if (md[i] > 0.0) {
        d.value.push_back(static_cast<double>(k0 + static_cast<long long>(i)) * step);
        d.mass.push_back(md[i]);
      }
    return d;
  }
  std::vector<std::pair<double, double>> v;
  v.reserve(a.value.size() * b.value.size());
  for (std::size_t i = 0; i < a.value.size(); ++i)
    for (std::size_t j = 0; j < b.value.size(); ++j)
      v.emplace_back(b.value[j] - a.value[i], a.mass[i] * b.mass[j]);
  // Stable by value alone, so that equal differences are summed in the order i, then j.
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  return merged_distribution(v);
}

LagDistribution mean_distribution(const std::vector<LagDistribution>& events, double step) {
  // The sum's distribution as masses at (low + i) * step.
  long long low = 0;
  // All mass at 0, the sum of no draws, so the first event convolves like any other.
  std::vector<double> sum{1.0};
  for (const LagDistribution& e : events) {
    std::vector<long long> k(e.value.size());
    for (std::size_t j = 0; j < k.size(); ++j)
      k[j] = static_cast<long long>(std::nearbyint(e.value[j] / step));
    // Needs a non-empty event, since the result is dereferenced.
    const long long kmin = *std::min_element(k.begin(), k.end());
    const long long kmax = *std::max_element(k.begin(), k.end());
    // Indices count from the lowest possible sum, so negative lags need no special case; the array
    // grows by just this event's span in steps.
    std::vector<double> next(sum.size() + static_cast<std::size_t>(kmax - kmin), 0.0);
    for (std::size_t i = 0; i < sum.size(); ++i) {
      if (sum[i] == 0.0) continue;
      for (std::size_t j = 0; j < k.size(); ++j)
        next[i + static_cast<std::size_t>(k[j] - kmin)] += sum[i] * e.mass[j];
    }
    // Moves the origin along with the new array; the two must change together or every value
    // shifts.
    low += kmin;
    sum = std::move(next);
  }
  LagDistribution d;
  const double count = static_cast<double>(events.size());
  for (std::size_t i = 0; i < sum.size(); ++i) {
    if (sum[i] == 0.0) continue;
    // The division waits until the end so that the convolution stays on whole multiples. Events
    // -1|1, -1|1 and 0.5 at step 0.5 give low = -3 and mass at i = 0, 4, 8, hence means -0.5, 0.5
    // / 3 and 2.5 / 3.
    d.value.push_back(static_cast<double>(low + static_cast<long long>(i)) * step / count);
    d.mass.push_back(sum[i]);
  }
  return d;
}

double silverman_bandwidth(const float* sorted, int n) {
  // A single lag would make the divisor n - 1 zero below.
  if (n < 2) return 0.0;
  double mean = 0.0;
  for (int i = 0; i < n; ++i) mean += static_cast<double>(sorted[i]);
  mean /= static_cast<double>(n);
  double squares = 0.0;
  for (int i = 0; i < n; ++i) {
    const double r = static_cast<double>(sorted[i]) - mean;
    squares += r * r;
  }
  const double s = std::sqrt(squares / static_cast<double>(n - 1));
  if (s == 0.0) return 0.0;
  const double iqr = interpolated(sorted, n, 0.75) - interpolated(sorted, n, 0.25);
  // The IQR can be 0 while s is not, when the middle half of the lags are tied; without the
  // fallback the bandwidth would vanish despite the spread.
  const double spread = iqr > 0.0 ? std::min(s, iqr / 1.34) : s;
  return 0.9 * spread * std::pow(static_cast<double>(n), -0.2);
}

namespace {

// The normalised product of the kernel density estimates of lags[e] with bandwidths h[e] on the
// grid of `points` from lo to hi (a point mass at lo when hi is not above lo); a bandwidth of 0
// becomes the grid step.
GridDensity product_on_grid(const std::vector<LagDistribution>& lags, std::vector<double> h,
                            double lo, double hi, int points) {
  GridDensity g;
  g.lo = lo;
  // Returns before the divisions by step and total. The step stays 0, and grid_quantile and
  // grid_cdf recognise the point mass by its single cdf entry.
  if (!(hi > lo)) {
    g.density = {1.0};
    g.cdf = {1.0};
    return g;
  }
  g.step = (hi - lo) / static_cast<double>(points - 1);
  // log_kde divides by the bandwidth, so zeros must be replaced before the first evaluation; h is
  // this function's own copy.
  for (double& b : h)
    if (b == 0.0) b = g.step;
  std::vector<double> logs(static_cast<std::size_t>(points), 0.0);
  for (int i = 0; i < points; ++i) {
    const double x = lo + static_cast<double>(i) * g.step;
    for (std::size_t e = 0; e < lags.size(); ++e) logs[i] += log_kde(lags[e], h[e], x);
  }
  const double top = *std::max_element(logs.begin(), logs.end());
  g.density.resize(logs.size());
  // Only differences between the logs matter, because the scale is divided out below. If all logs
  // were near -1200, plain exponentials would all be 0 and so would total; shifted, the peak is 1.
  for (std::size_t i = 0; i < logs.size(); ++i) g.density[i] = std::exp(logs[i] - top);
  g.cdf.assign(logs.size(), 0.0);
  for (std::size_t i = 1; i < logs.size(); ++i)
    g.cdf[i] = g.cdf[i - 1] + 0.5 * g.step * (g.density[i - 1] + g.density[i]);
  // One divisor for both arrays keeps the density and its cumulative sums consistent and makes the
  // last cdf entry 1.
  const double total = g.cdf.back();
  for (std::size_t i = 0; i < logs.size(); ++i) {
    g.density[i] /= total;
    g.cdf[i] /= total;
  }
  return g;
}

}  // namespace

GridDensity product_of_densities(const std::vector<std::vector<float>>& events, int points) {
  std::vector<LagDistribution> lags(events.size());
  std::vector<double> h(events.size());
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t e = 0; e < events.size(); ++e) {
    // Sorts a copy, as the bandwidth and the front and back used as extremes below need ascending
    // lags.
    std::vector<float> sorted = events[e];
    std::sort(sorted.begin(), sorted.end());
    const int n = static_cast<int>(sorted.size());
    h[e] = silverman_bandwidth(sorted.data(), n);
    // Merging ties saves kernel evaluations; the bandwidth above still sees every lag, repeats
    // included.
    lags[e] = resampled_distribution(sorted.data(), n);
    // Four bandwidths out, a kernel has fallen to exp(-8), about 0.0003 of its peak, so the grid
    // cuts off little of an event's density.
    lo = std::min(lo, static_cast<double>(sorted.front()) - 4.0 * h[e]);
    hi = std::max(hi, static_cast<double>(sorted.back()) + 4.0 * h[e]);
  }
  return product_on_grid(lags, std::move(h), lo, hi, points);
}

double weighted_silverman_bandwidth(const LagDistribution& d) {
  if (d.value.size() < 2) return 0.0;
  double total = 0.0, squares_of_mass = 0.0, first = 0.0;
  for (std::size_t i = 0; i < d.value.size(); ++i) {
    total += d.mass[i];
    squares_of_mass += d.mass[i] * d.mass[i];
    first += d.mass[i] * d.value[i];
  }
  const double mean = first / total;
  double squares = 0.0;
  for (std::size_t i = 0; i < d.value.size(); ++i) {
    const double r = d.value[i] - mean;
    squares += d.mass[i] * r * r;
  }
  const double s = std::sqrt(squares / total);
  if (!(s > 0.0)) return 0.0;
  // Takes quartiles from quantile(), which returns actual values of d, whereas silverman_bandwidth
  // interpolates between neighbours.
  const double iqr = quantile(d, 0.75) - quantile(d, 0.25);
  const double spread = iqr > 0.0 ? std::min(s, iqr / 1.34) : s;
  // Equal masses 1/n give back n, while uneven ones count for less: 0.1, 0.4, 0.4, 0.1 have
  // squares summing to 0.34, so n is about 2.94 rather than 4.
  const double n = total * total / squares_of_mass;
  return 0.9 * spread * std::pow(n, -0.2);
}

GridDensity product_of_densities(const std::vector<LagDistribution>& events, int points) {
  std::vector<double> h(events.size());
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t e = 0; e < events.size(); ++e) {
    h[e] = weighted_silverman_bandwidth(events[e]);
    // The values are ascending already, so the ends are the extremes and no sorted copy is needed.
    lo = std::min(lo, events[e].value.front() - 4.0 * h[e]);
    hi = std::max(hi, events[e].value.back() + 4.0 * h[e]);
  }
  return product_on_grid(events, std::move(h), lo, hi, points);
}

double grid_quantile(const GridDensity& g, double p) {
  if (g.cdf.size() == 1 || p <= 0.0) return g.lo;
  // Finds the first point with cdf at least p, so below < p <= above and the division is never by
  // zero, even after a flat stretch. With cdf 0, 0.2, 0.7, 1 and p = 0.45, i is 2 and the result
  // is lo + 1.5 step.
  const auto it = std::lower_bound(g.cdf.begin(), g.cdf.end(), p);
  if (it == g.cdf.end()) return g.lo + static_cast<double>(g.cdf.size() - 1) * g.step;
  const std::size_t i = static_cast<std::size_t>(it - g.cdf.begin());
  if (i == 0) return g.lo;
  const double below = g.cdf[i - 1], above = g.cdf[i];
  return g.lo + (static_cast<double>(i - 1) + (p - below) / (above - below)) * g.step;
}

double grid_cdf(const GridDensity& g, double x) {
  // A point mass has step 0, so it must be settled before the division.
  if (g.cdf.size() == 1) return x > g.lo ? 1.0 : 0.0;
  const double pos = (x - g.lo) / g.step;
  if (pos <= 0.0) return 0.0;
  const double last = static_cast<double>(g.cdf.size() - 1);
  // Also keeps cdf[i + 1] below within the array.
  if (pos >= last) return 1.0;
  const std::size_t i = static_cast<std::size_t>(std::floor(pos));
  const double f = pos - static_cast<double>(i);
  return g.cdf[i] + f * (g.cdf[i + 1] - g.cdf[i]);
}

DistributionSummary summarise(const GridDensity& g) {
  DistributionSummary s = quantiles_of([&](double p) { return grid_quantile(g, p); });
  s.p_negative = grid_cdf(g, 0.0);
  return s;
}

}  // namespace brelvan::events
