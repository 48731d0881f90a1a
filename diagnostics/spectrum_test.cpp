/*
 * Checks the spectrum functions against results found another way: a directly summed periodogram,
 * sinusoids of known frequency, an exact power law and small quantiles worked by hand. The random
 * tests build uneven times, fill a series on them and pass it to lomb_scargle, whose power is then
 * compared, searched for its peak or fitted for its slope. Each generator is local to its test and
 * has a fixed seed, so the tests do not depend on their order.
 */
#include "diagnostics/spectrum.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace brelvan {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Increasing times with gaps drawn uniformly from 0.5 to 1.5.
std::vector<double> uneven_times(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> gap(0.5, 1.5);
  std::vector<double> t(n);
  // A start away from 0 makes the phase origin matter: power computed with phases from t[0] must
  // still agree with power from the raw times. Needs n >= 1.
  t[0] = 100.0;
  for (int k = 1; k < n; ++k) t[k] = t[k - 1] + gap(rng);
  return t;
}

// The textbook periodogram with its phase offset tau, tan(4 pi f tau) = sum sin / sum cos of
// 4 pi f t, the series' mean removed.
double classical_power(const std::vector<double>& t, const std::vector<double>& x, double f) {
  const int n = int(t.size());
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= n;
  const double w = kTwoPi * f;
  double s2 = 0.0, c2 = 0.0;
  for (double tk : t) s2 += std::sin(2.0 * w * tk), c2 += std::cos(2.0 * w * tk);
  // At this offset the sum of cos times sin over the shifted times vanishes, so the two terms of
  // the result can be divided by cc and ss separately. The division by 2 w needs f above 0.
  const double tau = std::atan2(s2, c2) / (2.0 * w);
  double xc = 0.0, xs = 0.0, cc = 0.0, ss = 0.0;
  for (int k = 0; k < n; ++k) {
    const double c = std::cos(w * (t[k] - tau)), s = std::sin(w * (t[k] - tau));
    xc += (x[k] - mean) * c, xs += (x[k] - mean) * s, cc += c * c, ss += s * s;
  }
  return 0.5 * (xc * xc / cc + xs * xs / ss);
}

TEST(Spectrum, FrequenciesRunLogSpacedFromTheSpanToTheMeanNyquist) {
  std::mt19937_64 rng(3);
  const std::vector<double> t = uneven_times(201, rng);
  const std::vector<double> f = spectrum_frequencies(t.data(), 201, kSpectrumFrequencies);
  ASSERT_EQ(int(f.size()), kSpectrumFrequencies);
  const double span = t.back() - t.front();
  EXPECT_NEAR(f.front() * span, 1.0, 1e-12);
  // 201 points have 200 gaps, so the last frequency is 200 / (2 span) = 100 / span, and neighbours
  // differ by the factor 100^(1/99), about 1.048.
  EXPECT_NEAR(f.back() * 2.0 * span / 200.0, 1.0, 1e-12);
  for (std::size_t j = 2; j < f.size(); ++j)
    EXPECT_NEAR(f[j] / f[j - 1], f[1] / f[0], 1e-12);
  // Too few points, or no span, give no frequencies.
  EXPECT_TRUE(spectrum_frequencies(t.data(), 2, 100).empty());
  const std::vector<double> flat(5, 1.0);
  EXPECT_TRUE(spectrum_frequencies(flat.data(), 5, 100).empty());
}

TEST(Spectrum, PowerIsTheTextbookPeriodogramOnUnevenTimes) {
  std::mt19937_64 rng(7);
  const int n = 2500;  // several blocks of points
  const std::vector<double> t = uneven_times(n, rng);
  std::normal_distribution<double> z;
  std::vector<double> x(n);
  for (double& v : x) v = 3.0 + z(rng);
  const std::vector<double> f = {0.0013, 0.01, 0.137, 0.4};
  std::vector<double> p(f.size());
  lomb_scargle(t.data(), x.data(), n, f.data(), int(f.size()), p.data());
  const double spacing = (t.back() - t.front()) / (n - 1);
  for (std::size_t j = 0; j < f.size(); ++j)
    EXPECT_NEAR(p[j], 2.0 * spacing * classical_power(t, x, f[j]), 1e-9 * p[j]) << f[j];
}

TEST(Spectrum, PeriodogramOfASinusoidOnUnevenTimesPeaksAtItsFrequency) {
  std::mt19937_64 rng(11);
  const int n = 400;
  const std::vector<double> t = uneven_times(n, rng);
  const std::vector<double> f = spectrum_frequencies(t.data(), n, kSpectrumFrequencies);
  std::normal_distribution<double> z;
  // At j = 20 the frequency is about 2.9 / span and the next one about 3.1 / span, much closer
  // than the 1 / span that the record resolves, so the noise has to stay small for the peak to
  // fall on the exact index.
  for (const int j0 : {20, 50, 80, 97}) {
    std::vector<double> x(n), p(f.size());
    for (int k = 0; k < n; ++k) x[k] = std::sin(kTwoPi * f[j0] * t[k] + 0.7) + 0.3 * z(rng);
    lomb_scargle(t.data(), x.data(), n, f.data(), int(f.size()), p.data());
    int peak = 0;
    for (int j = 1; j < int(p.size()); ++j)
      if (p[j] > p[peak]) peak = j;
    EXPECT_EQ(peak, j0);
  }
}

TEST(Spectrum, SlopeOfWhiteNoiseIsNearZeroAndOfAPowerLawItsExponent) {
  std::mt19937_64 rng(5);
  const int n = 500;
  const std::vector<double> t = uneven_times(n, rng);
  const std::vector<double> f = spectrum_frequencies(t.data(), n, kSpectrumFrequencies);
  std::normal_distribution<double> z;
  double sum = 0.0;
  const int R = 40;
  for (int r = 0; r < R; ++r) {
    std::vector<double> x(n), p(f.size());
    for (double& v : x) v = z(rng);
    lomb_scargle(t.data(), x.data(), n, f.data(), int(f.size()), p.data());
    sum += spectral_slope(f.data(), p.data(), int(f.size()));
  }
  EXPECT_NEAR(sum / R, 0.0, 0.05);
  // An exact power law, and powers that are not numbers or not positive left out.
  std::vector<double> p(f.size());
  for (std::size_t j = 0; j < f.size(); ++j) p[j] = 4.0 * std::pow(f[j], -1.3);
  // Index 9 also serves the last check: the three powers from index 8 on are positive, zero and
  // positive, one short of the 3 that a slope needs.
  p[3] = std::nan(""), p[9] = 0.0, p[12] = -1.0;
  EXPECT_NEAR(spectral_slope(f.data(), p.data(), int(f.size())), -1.3, 1e-12);
  EXPECT_TRUE(std::isnan(spectral_slope(f.data() + 8, p.data() + 8, 3)));  // 2 usable
}

TEST(Spectrum, QuantilesInterpolateBetweenOrderStatistics) {
  // The position (n - 1) p gives the expected value: for five values and p = 0.975 it is 3.9, nine
  // tenths of the way from 4 to 5, hence 4.9.
  struct Case {
    std::vector<double> v;
    double p, expected;
  } cases[] = {
      {{3.0, 1.0, 2.0}, 0.5, 2.0}, {{4.0, 1.0, 3.0, 2.0}, 0.5, 2.5},
      {{5.0}, 0.975, 5.0},         {{1.0, 2.0}, 0.0, 1.0},
      {{1.0, 2.0, 3.0, 4.0, 5.0}, 0.975, 4.9},
  };
  for (Case& c : cases) EXPECT_DOUBLE_EQ(quantile(c.v.data(), int(c.v.size()), c.p), c.expected);
  EXPECT_TRUE(std::isnan(quantile(nullptr, 0, 0.5)));
}

}  // namespace
}  // namespace brelvan
