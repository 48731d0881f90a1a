/*
 * Tests whether a series' weighted residuals scatter differently on the two flat sides of a ramp.
 * Both overloads of spread_change reduce their input to a count, a sum and a sum of squares per
 * side, which from_sums turns into a ratio and a z score. spread_differs holds that score against
 * the critical value and spread_warning words the outcome; an untested change keeps its NaN score,
 * which compares false and so gives no warning.
 */
#include "intervals/spread.h"

#include <cmath>
#include <cstdio>

namespace brelvan::calibration {

namespace {

// The two-sided 1 % point of the standard normal.
constexpr double kCritical = 2.5758293035489004;

// The test from each side's count, sum and sum of squares (side 0 before t1, 1 after t2).
SpreadChange from_sums(const int count[2], const double sum[2], const double sq[2], double tau,
                       double mean_spacing) {
  SpreadChange s;
  // Stored ahead of the early returns, so an untested result still reports its counts.
  s.before = count[0], s.after = count[1];
  if (count[0] < 5 || count[1] < 5) return s;
  double var[2];
  for (int i = 0; i < 2; ++i) {
    const double mean = sum[i] / count[i];
    var[i] = (sq[i] - count[i] * mean * mean) / (count[i] - 1);
  }
  // Written as negations so that a NaN variance is turned away too.
  if (!(var[0] > 0.0) || !(var[1] > 0.0)) return s;
  const double phi = tau > 0.0 ? std::exp(-mean_spacing / tau) : 0.0;
  // With a spacing of 1 and tau 2, phi^2 is 0.368 and keep 0.462: 100 points count as about 46.
  const double keep = (1.0 - phi * phi) / (1.0 + phi * phi);
  // The floor of 2 holds m - 1 at 1 or more when strong persistence drives keep towards 0.
  const double m0 = std::fmax(count[0] * keep, 2.0), m1 = std::fmax(count[1] * keep, 2.0);
  s.ratio = std::sqrt(var[1] / var[0]);
  s.z = std::log(var[1] / var[0]) / std::sqrt(2.0 / (m0 - 1.0) + 2.0 / (m1 - 1.0));
  s.sd_before = std::sqrt(var[0]);
  s.sd_after = std::sqrt(var[1]);
  return s;
}

}  // namespace

SpreadChange spread_change(const Design& d, const double* x, const Ramp& f, double tau) {
  double sum[2] = {0.0, 0.0}, sq[2] = {0.0, 0.0};
  int count[2] = {0, 0};
  for (int k = 0; k < d.n; ++k) {
    const int side = d.t[k] <= f.t1 ? 0 : d.t[k] >= f.t2 ? 1 : -1;
    if (side < 0) continue;
    const double r = (x[k] - ramp_at(f, d.t[k])) * d.sw[k];
    sum[side] += r, sq[side] += r * r, ++count[side];
  }
  return from_sums(count, sum, sq, tau, d.mean_spacing);
}

SpreadChange spread_change(const float* t, const float* r, int n, float t1, float t2,
                           double tau) {
  double sum[2] = {0.0, 0.0}, sq[2] = {0.0, 0.0};
  int count[2] = {0, 0};
  for (int k = 0; k < n; ++k) {
    // If t1 equals t2, a point at that time counts as before.
    const int side = t[k] <= t1 ? 0 : t[k] >= t2 ? 1 : -1;
    if (side < 0) continue;
    const double v = double(r[k]);
    sum[side] += v, sq[side] += v * v, ++count[side];
  }
  const double mean_spacing = (double(t[n - 1]) - double(t[0])) / double(n - 1);
  // An infinite tau would give phi = 1, so it is taken as no persistence, as NaN is.
  return from_sums(count, sum, sq, std::isfinite(tau) ? tau : 0.0, mean_spacing);
}

bool spread_differs(const SpreadChange& s) { return std::fabs(s.z) > kCritical; }

std::string spread_warning(const SpreadChange& s) {
  if (!spread_differs(s)) return "";
  char text[400];
  std::snprintf(text, sizeof text,
                "The residuals' spread after t2 is %.3g times that before t1 (%d and %d points, "
                "z = %.2f with their persistence counted): the calibrated intervals assume one "
                "spread, so the interval of %s is too short; prescribe the "
                "standard deviation as a ramp (--sd-ramp) from the two sides.",
                s.ratio, s.after, s.before, s.z, s.z > 0.0 ? "x2" : "x1");
  return text;
}

}  // namespace brelvan::calibration
