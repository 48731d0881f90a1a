// The spectrum of a series on uneven times: the Lomb-Scargle periodogram at log-spaced
// frequencies from the record's span to its mean Nyquist frequency, and the slope of log power
// against log frequency. The sums are kept apart by column so that many series on the same
// times share the sines and cosines of those times, and a linear fit removed from a series can
// be removed from its sums afterwards.
#pragma once

#include <vector>

namespace brelvan {

// The frequencies of the residuals' spectrum.
inline constexpr int kSpectrumFrequencies = 100;

// count frequencies (>= 2) log-spaced from 1 / span to the mean Nyquist frequency
// 1 / (2 * mean spacing) of the n increasing times t, span = t[n-1] - t[0], mean spacing
// span / (n - 1): f_j = f_lo (f_hi / f_lo)^(j / (count - 1)), in double. For n < 3 (where
// the two ends meet or cross) or a span that is not finite and positive, an empty result.
std::vector<double> spectrum_frequencies(const double* t, int n, int count);

// The sums of the times alone at each of m frequencies, over the points accumulated so far:
// with c = cos(2 pi f (t - t0)), s = sin(...), the sums of c^2, s^2, c s, c and s.
struct TimeSums {
  std::vector<double> cc, ss, cs, c, s;
  explicit TimeSums(int m) : cc(m), ss(m), cs(m), c(m), s(m) {}
};

// The cosines and sines of the block of n times t (phase measured from t0) at the m
// frequencies f into cos_table and sin_table, point-major: entry k * m + j. In double.
void trig_table(const double* t, int n, double t0, const double* f, int m, double* cos_table,
                double* sin_table);

// Adds the block's terms to the times' sums, point by point in index order.
void add_time_sums(const double* cos_table, const double* sin_table, int n, int m, TimeSums& sums);

// Adds the block's terms sum_k v[k] c_kj and sum_k v[k] s_kj of the column v (n values) to
// C[j] and S[j], j < m, point by point in index order (the order of each frequency's sum fixed,
// so that a series gives the same bits however its points are cut into blocks of equal
// boundaries).
void add_column_sums(const double* cos_table, const double* sin_table, int n, int m,
                     const double* v, double* C, double* S);

// The Lomb-Scargle power at frequency j of a column whose sums are C and S, with the times'
// sums t: half the variance that the least-squares sinusoid a cos + b sin at that frequency
// explains, 0.5 (SS C^2 - 2 CS C S + CC S^2) / (CC SS - CS^2); the same as the classical form
// with its phase offset, which makes CS vanish. The column is taken as centred (its mean
// removed beforehand, or from C and S with the sums c and s). Not a number where CC SS - CS^2
// is not positive (a frequency the times cannot tell from 0).
double lomb_scargle_power(const TimeSums& t, int j, double C, double S);

// The periodogram of the n values x (mean removed) at the n increasing times t at the m
// frequencies f into power: 2 * mean spacing * the Lomb-Scargle power, a one-sided spectral
// density in units of x^2 per unit of frequency (on even times the periodogram whose mean is
// the spectrum). In double, O(n m). Precondition: n >= 2.
void lomb_scargle(const double* t, const double* x, int n, const double* f, int m, double* power);

// The spectral slope: the least-squares slope of log10(power) against log10(f) over the m
// frequencies whose power is finite and positive; not a number when fewer than 3 are.
double spectral_slope(const double* f, const double* power, int m);

// The p-quantile (0 <= p <= 1) of values[0..n-1] (n >= 1), linear between the order
// statistics at (n - 1) p; values is reordered. Not a number for n = 0.
double quantile(double* values, int n, double p);

}  // namespace brelvan
