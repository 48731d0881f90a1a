// The critical values of the studentised profile statistic: Monte Carlo points of its
// distribution over series simulated around the fit, and, for the change points, the curves of
// critical values under the constrained null. Internal to intervals/.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "intervals/intervals.h"
#include "intervals/simulate.h"
#include "intervals/surface.h"

namespace brelvan::calibration {

// The upper order statistic at `level` of v (sorted in place); infinite values allowed. The
// k-th smallest of m draws lies below on average a share k / (m + 1) of the distribution, so
// k = ceil(level (m + 1)) keeps a critical value from few simulations from being too small
// (ceil(level m) of 100 would hold 94 %, not 95 %). Precondition: v not empty.
double upper_point(std::vector<double>& v, double level);

// Quantile p in [0, 1] with linear interpolation between order statistics of sorted v.
// Precondition: v sorted and not empty.
double quantile(const std::vector<double>& v, double p);

// A critical value that depends on the tested value: linear between the tested values (sorted),
// constant beyond the outermost; next to a value that is not finite, the larger of the two. Not
// a number when no value was tested.
struct CriticalCurve {
  std::vector<double> v, c;
  double at(double x) const {
    if (v.empty()) return kNaN;
    if (x <= v.front()) return c.front();
    if (x >= v.back()) return c.back();
    const size_t k = size_t(std::upper_bound(v.begin(), v.end(), x) - v.begin());
    const double f = (x - v[k - 1]) / (v[k] - v[k - 1]);
    if (!std::isfinite(c[k - 1]) || !std::isfinite(c[k])) return std::max(c[k - 1], c[k]);
    return c[k - 1] + f * (c[k] - c[k - 1]);
  }
};

// The fixed critical values of every parameter: the 95 % and 90 % points (upper_point) of the
// statistic over `simulations` series around the fitted ramp, whose change points are the data
// times of positions i_fit < j_fit, with noise AR(1)(sigma, tau); and from the same series the
// parametric bootstrap's percentile and basic 95 % intervals about the estimates est. In double.
// Deterministic for any thread count: series k draws from Stream(seed, k). Infinite critical
// values (the truth out of reach in most series) are passed on as they are. One stage of tally.
void fixed_critical_values(const Design& d, const Ramp& fitted, int i_fit, int j_fit,
                           const double est[kParams], double sigma, double tau, int simulations,
                           bool jitter, std::uint64_t seed, int threads, Tally& tally,
                           double critical95[kParams], double critical90[kParams],
                           IntervalSet& percentile95, IntervalSet& basic95);

// The critical values of t1, t2, duration and midpoint under the constrained null, as curves
// over the tested value (curve[0] 95 %, curve[1] 90 %, indexed as kTimeParams): for
// options.null_tests tested values on each side of the estimate est (fractions of the distance
// to the bound of fixed95, at least a mean spacing), the best ramp of the observed series obs
// whose parameter lies within half a mean spacing of the tested value (a quarter for the
// midpoint) is the centre of options.null_simulations series of its own, whose 95 % and 90 %
// points of the statistic become the critical values there; the fixed ones (critical95/90)
// hold at the estimate. A tested value no ramp of the rectangle reaches is left out. In double;
// deterministic for any thread count. One stage of tally, of null_simulation_count(options)
// series (those of a tested value left out count as drawn).
void null_critical_curves(const Design& d, const Values& obs, const double est[kParams],
                          const IntervalSet& fixed95, const double critical95[kParams],
                          const double critical90[kParams], double sigma, double tau,
                          std::uint64_t seed, int threads, const IntervalOptions& options,
                          Tally& tally, CriticalCurve curve[2][4]);

// The series null_critical_curves draws with these options.
int null_simulation_count(const IntervalOptions& options);

}  // namespace brelvan::calibration
