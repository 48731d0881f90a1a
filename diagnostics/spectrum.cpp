/*
 * Estimates the power spectrum of a series at uneven times, and the slope of power against
 * frequency on log-log axes. For each block of points, lomb_scargle fills the cosine and sine
 * tables, adds them into running sums, and at the end turns the sums into one power per frequency.
 * Tables are laid out by point, then frequency: entry k * m + j belongs to point k and frequency
 * j. The time sums do not depend on the values, so they can serve several columns sampled at the
 * same times.
 */
#include "diagnostics/spectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brelvan {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kBlock = 1024;  // points whose sines and cosines are held at once
}  // namespace

// Frequencies evenly spaced in logarithm, from one cycle per span to the Nyquist frequency of the
// mean spacing: 11 points over a span of 10 give 0.1 to 0.5. The result is empty when the grid
// cannot be formed; the negated test also rejects a span that is not a number.
std::vector<double> spectrum_frequencies(const double* t, int n, int count) {
  std::vector<double> f;
  if (n < 3 || count < 2) return f;
  const double span = t[n - 1] - t[0];
  if (!(span > 0.0) || !std::isfinite(span)) return f;
  const double lo = 1.0 / span, hi = double(n - 1) / (2.0 * span);
  const double ratio = std::log(hi / lo);
  f.resize(std::size_t(count));
  for (int j = 0; j < count; ++j)
    f[std::size_t(j)] = lo * std::exp(ratio * double(j) / double(count - 1));
  return f;
}

void trig_table(const double* t, int n, double t0, const double* f, int m, double* cos_table,
                double* sin_table) {
  for (int k = 0; k < n; ++k) {
    const double dt = t[k] - t0;
    for (int j = 0; j < m; ++j) {
      // The phase reduced to whole cycles first, so that long records keep their precision.
      const double cycles = f[j] * dt;
      const double phase = kTwoPi * (cycles - std::floor(cycles));
      cos_table[std::size_t(k) * m + j] = std::cos(phase);
      sin_table[std::size_t(k) * m + j] = std::sin(phase);
    }
  }
}

void add_time_sums(const double* cos_table, const double* sin_table, int n, int m,
                   TimeSums& sums) {
  for (int k = 0; k < n; ++k) {
    const double* c = cos_table + std::size_t(k) * m;
    const double* s = sin_table + std::size_t(k) * m;
    for (int j = 0; j < m; ++j) {
      sums.cc[j] += c[j] * c[j];
      sums.ss[j] += s[j] * s[j];
      sums.cs[j] += c[j] * s[j];
      sums.c[j] += c[j];
      sums.s[j] += s[j];
    }
  }
}

// Adds to C and S without clearing them, so the caller zeroes them before the first block.
void add_column_sums(const double* cos_table, const double* sin_table, int n, int m,
                     const double* v, double* C, double* S) {
  for (int k = 0; k < n; ++k) {
    const double* c = cos_table + std::size_t(k) * m;
    const double* s = sin_table + std::size_t(k) * m;
    const double x = v[k];
    for (int j = 0; j < m; ++j) {
      C[j] += x * c[j];
      S[j] += x * s[j];
    }
  }
}

// Power of the least-squares fit of a cosine and a sine together; the cs term accounts for their
// not being orthogonal at uneven times. det vanishes when the two are proportional over the
// points, and the fit is then undetermined.
double lomb_scargle_power(const TimeSums& t, int j, double C, double S) {
  const double det = t.cc[j] * t.ss[j] - t.cs[j] * t.cs[j];
  if (!(det > 0.0)) return kNaN;
  return 0.5 * (t.ss[j] * C * C - 2.0 * t.cs[j] * C * S + t.cc[j] * S * S) / det;
}

void lomb_scargle(const double* t, const double* x, int n, const double* f, int m,
                  double* power) {
  double mean = 0.0;
  for (int k = 0; k < n; ++k) mean += x[k];
  mean /= double(n);
  std::vector<double> ct(std::size_t(kBlock) * m), st(ct.size()), v(kBlock);
  std::vector<double> C(m), S(m);
  TimeSums sums(m);
  for (int from = 0; from < n; from += kBlock) {
    const int b = std::min(kBlock, n - from);
    // Every block measures phase from t[0]; with an origin of its own, its sums could not be added
    // to the others.
    trig_table(t + from, b, t[0], f, m, ct.data(), st.data());
    add_time_sums(ct.data(), st.data(), b, m, sums);
    for (int k = 0; k < b; ++k) v[k] = x[from + k] - mean;
    add_column_sums(ct.data(), st.data(), b, m, v.data(), C.data(), S.data());
  }
  const double spacing = (t[n - 1] - t[0]) / double(n - 1);
  // White noise of variance s2 has an expected power of about s2 before scaling; the factor 2 *
  // spacing makes it integrate to s2 over frequencies up to 1 / (2 * spacing).
  for (int j = 0; j < m; ++j) power[j] = 2.0 * spacing * lomb_scargle_power(sums, j, C[j], S[j]);
}

double spectral_slope(const double* f, const double* power, int m) {
  double sx = 0.0, sy = 0.0;
  int used = 0;
  for (int j = 0; j < m; ++j)
    if (std::isfinite(power[j]) && power[j] > 0.0 && f[j] > 0.0) {
      sx += std::log10(f[j]);
      sy += std::log10(power[j]);
      ++used;
    }
  // Both loops must apply the same filter, or the means would not match the points summed.
  if (used < 3) return kNaN;
  const double mx = sx / used, my = sy / used;
  double sxy = 0.0, sxx = 0.0;
  for (int j = 0; j < m; ++j)
    if (std::isfinite(power[j]) && power[j] > 0.0 && f[j] > 0.0) {
      const double dx = std::log10(f[j]) - mx;
      sxy += dx * (std::log10(power[j]) - my);
      sxx += dx * dx;
    }
  return sxx > 0.0 ? sxy / sxx : kNaN;
}

// Sorts the caller's array in place, then interpolates between neighbours: for 1, 2, 4, 8 and p =
// 0.5, at = 1.5 and the result is 2 + 0.5 * (4 - 2) = 3. At p = 1, hi is held to the last element.
double quantile(double* values, int n, double p) {
  if (n < 1) return kNaN;
  std::sort(values, values + n);
  const double at = double(n - 1) * p;
  const int lo = std::clamp(int(std::floor(at)), 0, n - 1);
  const int hi = std::min(lo + 1, n - 1);
  return values[lo] + (at - double(lo)) * (values[hi] - values[lo]);
}

}  // namespace brelvan
