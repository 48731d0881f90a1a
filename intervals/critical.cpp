/*
 * Turns simulated series into critical values, first for all parameters around the fitted ramp,
 * then for the four time parameters around ramps chosen to match tested values. The first pass
 * comes first because its critical values anchor each curve at the estimate, and the interval
 * built from them sets how far out the second pass tests. Both passes write each series' result to
 * a slot fixed by its index, so thread scheduling cannot change the order statistics read
 * afterwards.
 */
#include "intervals/critical.h"

#include "intervals/simulate.h"

namespace brelvan::calibration {

double upper_point(std::vector<double>& v, double level) {
  std::sort(v.begin(), v.end());
  const int m = int(v.size());
  // With m = 100 and level 0.95, ceil(95.95) - 1 gives index 95, the 96th smallest. With m = 10,
  // ceil(10.45) - 1 = 10 is past the end, and the clamp falls back to the largest value.
  int k = int(std::ceil(level * (m + 1))) - 1;
  k = std::clamp(k, 0, m - 1);
  return v[k];
}

// Quantile with linear interpolation between order statistics of sorted v.
double quantile(const std::vector<double>& v, double p) {
  const int m = int(v.size());
  const double h = p * (m - 1);
  const int k = std::clamp(int(std::floor(h)), 0, m - 1);
  const double f = h - k;
  // For m = 1000 and p = 0.025, h = 24.975, so the result is 0.025 v[24] + 0.975 v[25]. At p = 1
  // the last branch avoids reading v[m].
  return k + 1 < m ? v[k] * (1.0 - f) + v[k + 1] * f : v[m - 1];
}

void fixed_critical_values(const Design& d, const Ramp& fitted, int i_fit, int j_fit,
                           const double est[kParams], double sigma, double tau, int simulations,
                           bool jitter, std::uint64_t seed, int threads, Tally& tally,
                           double critical95[kParams], double critical90[kParams],
                           IntervalSet& percentile95, IntervalSet& basic95) {
  const int M = simulations;
  std::vector<double> stat[kParams], error[kParams];
  for (int p = 0; p < kParams; ++p) stat[p].resize(M), error[p].resize(M);
  parallel_for(M, threads, tally, [&](int k, Scratch& s) {
    Stream rng(seed, std::uint64_t(k));
    double st[kParams], er[kParams];
    simulate_statistics(d, fitted, i_fit, j_fit, sigma, tau, jitter, rng, s, st, er);
    for (int p = 0; p < kParams; ++p) stat[p][k] = st[p], error[p][k] = er[p];
  });
  for (int p = 0; p < kParams; ++p) {
    critical95[p] = upper_point(stat[p], 0.95);
    critical90[p] = upper_point(stat[p], 0.90);
    std::sort(error[p].begin(), error[p].end());
    const double lo = quantile(error[p], 0.025), hi = quantile(error[p], 0.975);
    parameter_member(percentile95, p) = {est[p] + lo, est[p] + hi};
    // The basic interval reflects the errors, so the ends swap: est 100 with lo = -2 and hi = 5
    // gives 95 to 102, against 98 to 105 for the percentile one.
    parameter_member(basic95, p) = {est[p] - hi, est[p] - lo};
  }
}

namespace {

// The tested values on each side of the estimate, and the series simulated for each.
int tests_per_side(const IntervalOptions& options) { return std::clamp(options.null_tests, 1, 8); }
int series_per_test(const IntervalOptions& options) {
  return std::max(options.null_simulations, 20);
}

}  // namespace

int null_simulation_count(const IntervalOptions& options) {
  // Must equal the length of the parallel loop in null_critical_curves, since the tally's total is
  // set from it: 6 tests per side and 100 series give 4800.
  return 4 * 2 * tests_per_side(options) * series_per_test(options);
}

// The curves must arrive empty, because points are only appended above the last value present.
void null_critical_curves(const Design& d, const Values& obs, const double est[kParams],
                          const IntervalSet& fixed95, const double critical95[kParams],
                          const double critical90[kParams], double sigma, double tau,
                          std::uint64_t seed, int threads, const IntervalOptions& options,
                          Tally& tally, CriticalCurve curve[2][4]) {
  // Eight entries, matching the upper clamp in tests_per_side; fewer tests use the nearest
  // fractions first.
  static const double kFractions[] = {0.5, 0.8, 1.0, 1.2, 1.5, 2.0, 2.5, 3.0};
  const int per_side = tests_per_side(options);
  const int tests = 2 * per_side;
  const int M = series_per_test(options);
  const auto& params = kTimeParams;
  struct Test {
    double value = kNaN;
    // Positions are 1-based, so i = 0 marks a test that no candidate has matched.
    int i = 0, j = 0;
    double x1 = 0.0, x2 = 0.0, S = kInf;
  };
  std::vector<Test> test(4 * tests);
  for (int q = 0; q < 4; ++q) {
    const int p = params[q];
    const ParameterInterval fixed = parameter_member(fixed95, p);
    const double up = std::max(fixed.upper - est[p], d.mean_spacing);
    const double down = std::max(est[p] - fixed.lower, d.mean_spacing);
    for (int k = 0; k < per_side; ++k) {
      // Each parameter owns a block of `tests` entries, the lower side first, then the upper.
      test[q * tests + k].value = est[p] - kFractions[k] * down;
      test[q * tests + per_side + k].value = est[p] + kFractions[k] * up;
    }
  }
  const double tolerance[4] = {0.5 * d.mean_spacing, 0.5 * d.mean_spacing, 0.5 * d.mean_spacing,
                               0.25 * d.mean_spacing};
  for_each_candidate(d, obs, [&](int i, int j, const Candidate& c) {
    for (int q = 0; q < 4; ++q) {
      const double v = time_value(d, params[q], i, j);
      for (int k = 0; k < tests; ++k) {
        Test& t = test[q * tests + k];
        if (std::fabs(v - t.value) <= tolerance[q] && c.S < t.S)
          t.S = c.S, t.i = i, t.j = j, t.x1 = c.x1 + obs.c, t.x2 = c.x2 + obs.c;
      }
    }
  });
  std::vector<double> stat(size_t(4 * tests) * M, kNaN);
  parallel_for(4 * tests * M, threads, tally, [&](int k, Scratch& s) {
    const int which = k / M, m = k % M;
    const Test& t = test[which];
    if (t.i == 0) return;  // no ramp of the rectangle has the tested value
    // Bit 60 keeps these streams apart from those of fixed_critical_values, which uses plain
    // series indices with the same seed; the test index from bit 40 up separates the tests.
    Stream rng(seed, (std::uint64_t(1) << 60) | (std::uint64_t(which) << 40) | std::uint64_t(m));
    double st[kParams], er[kParams];
    simulate_statistics(d, Ramp{d.t[t.i - 1], t.x1, d.t[t.j - 1], t.x2}, t.i, t.j, sigma, tau,
                        options.jitter, rng, s, st, er);
    stat[k] = st[params[which / tests]];
  });
  for (int q = 0; q < 4; ++q) {
    const int p = params[q];
    std::vector<std::pair<double, double>> pts95{{est[p], critical95[p]}},
        pts90{{est[p], critical90[p]}};
    for (int k = 0; k < tests; ++k) {
      const Test& t = test[q * tests + k];
      if (t.i == 0) continue;
      // A copy, as upper_point sorts in place. Skipped tests were passed over above, so their NaN
      // filling never reaches the sort.
      std::vector<double> v(stat.begin() + (q * tests + k) * M,
                            stat.begin() + (q * tests + k + 1) * M);
      const double c95 = upper_point(v, 0.95), c90 = upper_point(v, 0.90);
      // The tested value the ramp of the simulations actually has.
      const double at = time_value(d, p, t.i, t.j);
      pts95.push_back({at, c95});
      pts90.push_back({at, c90});
    }
    for (int l = 0; l < 2; ++l) {
      auto& pts = l == 0 ? pts95 : pts90;
      std::sort(pts.begin(), pts.end());
      // Two tests can settle on the same ramp and give equal values. Keeping only strictly larger
      // ones, and so the smaller critical value of a tie, spares CriticalCurve::at a division by
      // zero.
      for (const auto& [v, c] : pts)
        if (curve[l][q].v.empty() || v > curve[l][q].v.back())
          curve[l][q].v.push_back(v), curve[l][q].c.push_back(c);
    }
  }
}

}  // namespace brelvan::calibration
