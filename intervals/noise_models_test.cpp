/*
 * Holds the Kalman-filter likelihoods, the power-law components, the drawn noise and the model
 * choice against references worked out separately in the tests. Uneven times and weights make a
 * design, correlation gives each model's closed form, and dense_deviance builds the full
 * likelihood from it. Noise drawn from a known model, added to a known ramp, then goes through
 * choose_noise to see whether that model comes back. The last part runs the whole interval
 * calculation and compares results bit by bit, so its seeds and settings have to stay equal
 * between the runs compared.
 */
#include "intervals/noise_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "intervals/intervals.h"
#include "regression/search.h"

namespace brelvan::calibration {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// n uneven times (gaps 0.5..1.5), unit weights, the whole series as the rectangle.
struct Times {
  // Kept beside the design because intervals_with passes these raw float arrays to the search, the
  // fit and the intervals.
  std::vector<float> t, w;
  Design d;
};
Times times(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Times s;
  double t = 0.0;
  for (int k = 0; k < n; ++k) {
    // The top 53 random bits become a fraction between 0 and 1, built by hand because the standard
    // fixes the generator's output but not that of its distributions. The sum runs in double and
    // is rounded on storing, so rounding does not pile up; at 20000 points a float step is about
    // 0.002, far below the smallest gap of 0.5.
    s.t.push_back(float(t += 0.5 + (double(rng() >> 11) + 0.5) * 0x1p-53));
    s.w.push_back(k % 3 == 0 ? 4.0f : 1.0f);  // uneven weights: the noise is scaled by 1 / sqrt(w)
  }
  s.d = make_design(s.t.data(), s.w.data(), n, SrchI{1, n, 1, n});
  return s;
}

// With sigma 1 the model's covariance equals its correlation. Callers pass 0 for the parameters
// their kind does not use.
NoiseModelFit model(NoiseModelKind kind, double tau, double beta, double period) {
  NoiseModelFit m;
  m.kind = kind, m.tau = tau, m.beta = beta, m.period = period, m.sigma = 1.0;
  return m;
}

// The correlation of the model's noise at a time lag h >= 0, from its definition.
double correlation(const Design& d, const NoiseModelFit& m, double h) {
  if (m.kind == NoiseModelKind::power_law) {
    const std::vector<double> tau = power_law_times(d), v = power_law_weights(tau, m.beta);
    double c = 0.0;
    // The variances sum to 1, so the correlation is 1 at lag 0 without a further division.
    for (std::size_t i = 0; i < tau.size(); ++i) c += v[i] * std::exp(-h / tau[i]);
    return c;
  }
  if (m.kind == NoiseModelKind::oscillator) {
    const double w = kTwoPi / m.period;
    // The sine term cancels the slope -1 / tau of the decay at h = 0, so the correlation starts
    // flat, as a process with a finite slope requires.
    return std::exp(-h / m.tau) * (std::cos(w * h) + std::sin(w * h) / (w * m.tau));
  }
  // A tau of 0 stands for white noise and is kept out of the division. The exact comparison with 0
  // works because the diagonal's lag is a time minus itself.
  return m.tau > 0.0 ? std::exp(-h / m.tau) : (h == 0.0 ? 1.0 : 0.0);
}

// -2 log restricted likelihood by dense matrices: log|R| + log|X' R^-1 X| + m log(rss / m) of
// y = (x - c) sqrt(w) with R the correlation matrix and X the two weighted level columns.
double dense_deviance(const Design& d, const std::vector<double>& x, double c, double t1,
                      double t2, const NoiseModelFit& m) {
  const int n = d.n;
  std::vector<double> L(std::size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) L[std::size_t(i) * n + j] = correlation(d, m, std::fabs(d.t[i] - d.t[j]));
  double logdet = 0.0;  // Cholesky in place
  for (int j = 0; j < n; ++j) {
    // Column j needs the finished columns before it, so the order of j matters. Just the lower
    // triangle and the diagonal are overwritten; the upper triangle still holds correlations and
    // is not read again.
    double s = L[std::size_t(j) * n + j];
    for (int k = 0; k < j; ++k) s -= L[std::size_t(j) * n + k] * L[std::size_t(j) * n + k];
    const double l = std::sqrt(s);
    // The determinant of R is the product of the squared diagonal entries, hence twice the sum of
    // their logs.
    logdet += 2.0 * std::log(l);
    L[std::size_t(j) * n + j] = l;
    for (int i = j + 1; i < n; ++i) {
      double v = L[std::size_t(i) * n + j];
      for (int k = 0; k < j; ++k) v -= L[std::size_t(i) * n + k] * L[std::size_t(j) * n + k];
      L[std::size_t(i) * n + j] = v / l;
    }
  }
  // Whitened columns: solve L z = column.
  auto whiten = [&](std::vector<double> v) {
    // Forward substitution on a copy of the column: by row i the entries before it already hold
    // the solution z.
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < i; ++k) v[i] -= L[std::size_t(i) * n + k] * v[k];
      v[i] /= L[std::size_t(i) * n + i];
    }
    return v;
  };
  std::vector<double> y(n), c1(n), c2(n);
  for (int k = 0; k < n; ++k) {
    // The ramp's fraction at this time, 0 up to t1 and 1 from t2. With t1 = 10 and t2 = 18, a time
    // of 12 gives u = 0.25, so the level columns get 0.75 and 0.25 before weighting. The two
    // columns add up to sw, so the centre c is absorbed by the levels and does not change the
    // result.
    const double u = d.t[k] <= t1 ? 0.0 : d.t[k] >= t2 ? 1.0 : (d.t[k] - t1) / (t2 - t1);
    y[k] = (x[k] - c) * d.sw[k], c1[k] = (1.0 - u) * d.sw[k], c2[k] = u * d.sw[k];
  }
  y = whiten(y), c1 = whiten(c1), c2 = whiten(c2);
  // After whitening, the generalised least squares problem is an ordinary one, and its 2 by 2
  // normal equations need just these sums.
  double a11 = 0, a12 = 0, a22 = 0, g1 = 0, g2 = 0, yy = 0;
  for (int k = 0; k < n; ++k) {
    a11 += c1[k] * c1[k], a12 += c1[k] * c2[k], a22 += c2[k] * c2[k];
    g1 += c1[k] * y[k], g2 += c2[k] * y[k], yy += y[k] * y[k];
  }
  const double det = a11 * a22 - a12 * a12;
  // The residual sum of squares without solving for the levels: yy less g' A^-1 g, with the
  // inverse of the 2 by 2 matrix written out.
  const double rss = yy - (a22 * g1 * g1 - 2.0 * a12 * g1 * g2 + a11 * g2 * g2) / det;
  // Two levels are fitted, which leaves n - 2 degrees of freedom; the change points count as
  // given.
  return logdet + std::log(det) + (n - 2) * std::log(rss / (n - 2));
}

TEST(NoiseModels, TheKalmanDevianceOfEveryModelIsTheDenseRestrictedLikelihood) {
  const Times s = times(30, 7);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> z;
  std::vector<double> x(30);
  // A step at 15 under a ramp from 10 to 18 does not match the fitted shape, and need not: both
  // formulas must agree for any data.
  for (int k = 0; k < 30; ++k) x[k] = 2.0 + (s.d.t[k] > 15.0 ? 1.0 : 0.0) + z(rng);
  // The cases take in white noise (tau 0), exponents near both ends of the range, and an
  // oscillator that decays within a small part of its period.
  const NoiseModelFit cases[] = {
      model(NoiseModelKind::ar1, 0.0, 0, 0),          model(NoiseModelKind::ar1, 3.0, 0, 0),
      model(NoiseModelKind::power_law, 0, 0.3, 0),    model(NoiseModelKind::power_law, 0, 1.0, 0),
      model(NoiseModelKind::power_law, 0, 1.8, 0),    model(NoiseModelKind::oscillator, 8.0, 0, 6.0),
      model(NoiseModelKind::oscillator, 1.5, 0, 20.0)};
  for (const NoiseModelFit& m : cases) {
    double sigma2 = 0.0;
    const double kalman = model_deviance(s.d, x.data(), 2.5, 10.0, 18.0, m, &sigma2);
    EXPECT_NEAR(kalman, dense_deviance(s.d, x, 2.5, 10.0, 18.0, m), 1e-8)
        << noise_model_name(m.kind) << " tau " << m.tau << " beta " << m.beta;
    EXPECT_GT(sigma2, 0.0);
  }
}

TEST(NoiseModels, ThePowerLawsComponentsSumToTheSpectrumOfItsExponent) {
  const Times s = times(400, 1);
  const std::vector<double> tau = power_law_times(s.d);
  EXPECT_NEAR(tau.front(), 0.05 * s.d.mean_spacing, 1e-12);
  EXPECT_NEAR(tau.back(), s.d.t.back() - s.d.t.front(), 1e-9);
  for (std::size_t i = 1; i < tau.size(); ++i) EXPECT_LE(tau[i] / tau[i - 1], 4.0 + 1e-9);
  // Sum of the Lorentzians v tau / (1 + (2 pi f tau)^2): its log-log slope between frequencies
  // well inside the times' reciprocals is -beta.
  for (const double beta : {0.5, 1.0, 1.5}) {
    const std::vector<double> v = power_law_weights(tau, beta);
    double total = 0.0;
    for (double x : v) total += x;
    EXPECT_NEAR(total, 1.0, 1e-12);
    // Constant factors are left out, since they cancel in the ratio the slope is taken from.
    auto spectrum = [&](double f) {
      double S = 0.0;
      for (std::size_t i = 0; i < tau.size(); ++i)
        S += v[i] * tau[i] / (1.0 + (kTwoPi * f * tau[i]) * (kTwoPi * f * tau[i]));
      return S;
    };
    // A component bends where 2 pi f tau = 1: at tau near 16 for 0.01 and near 0.5 for 0.3. Both
    // lie well inside times that run from about 0.05 to about 400 here.
    const double f1 = 0.01, f2 = 0.3;  // up to beyond the sampling's half a cycle per 2 spacings
    const double slope = std::log(spectrum(f2) / spectrum(f1)) / std::log(f2 / f1);
    EXPECT_NEAR(slope, -beta, 0.08) << "beta " << beta;
  }
}

TEST(NoiseModels, TheWorldsDrawsHaveTheModelsCovariance) {
  const Times s = times(12, 5);
  for (const NoiseModelFit& m : {model(NoiseModelKind::power_law, 0, 1.2, 0),
                                 model(NoiseModelKind::oscillator, 6.0, 0, 5.0)}) {
    NoiseModelFit scaled = m;
    // A sigma other than 1 shows that the draws are scaled by it: covariances become 4 times the
    // correlation.
    scaled.sigma = 2.0;
    const NoiseWorld w = make_world(s.d, scaled);
    const int draws = 40000;
    // The pair {0, 0} checks the starting state, {5, 5} that the variance holds after several
    // steps, and the others the correlation at short and longer lags.
    const int pairs[][2] = {{0, 0}, {5, 5}, {0, 1}, {3, 6}, {2, 10}};
    double sum[5] = {};
    std::vector<double> e(12);
    for (int r = 0; r < draws; ++r) {
      Stream rng(11, std::uint64_t(r));
      draw_noise(w, 12, rng, e.data());
      for (int p = 0; p < 5; ++p) sum[p] += e[pairs[p][0]] * e[pairs[p][1]];
    }
    // The tolerance of 0.12 is a little over four of the standard errors given below.
    for (int p = 0; p < 5; ++p) {
      const double truth =
          4.0 * correlation(s.d, m, std::fabs(s.d.t[pairs[p][0]] - s.d.t[pairs[p][1]]));
      // The standard error of a mean of products of normals of variance 4 is at most
      // 4 sqrt(2 / draws), 0.028.
      EXPECT_NEAR(sum[p] / draws, truth, 0.12) << noise_model_name(m.kind) << " pair " << p;
    }
  }
}

// A series of n points: the ramp 0 -> 1 from 0.4 to 0.6 of the span plus the world's noise of m.
std::vector<double> series(const Design& d, const NoiseModelFit& m, std::uint64_t seed) {
  std::vector<double> x(d.n);
  Stream rng(seed, 0);
  if (m.kind == NoiseModelKind::ar1) {
    double e = 0.0;
    for (int k = 0; k < d.n; ++k) {
      // The first point has no predecessor, so a = 0 draws it at full variance. Later the
      // innovation keeps the variance at 1: a gap of 1 with tau 3 gives a = 0.717 and a factor of
      // 0.698.
      const double a = k > 0 ? std::exp(-(d.t[k] - d.t[k - 1]) / m.tau) : 0.0;
      e = a * e + std::sqrt(1.0 - a * a) * rng.normal();
      x[k] = e;
    }
  } else {
    draw_noise(make_world(d, m), d.n, rng, x.data());
  }
  const double span = d.t[d.n - 1] - d.t[0];
  const Ramp r{d.t[0] + 0.4 * span, 0.0, d.t[0] + 0.6 * span, 1.0};
  // Dividing by sw undoes the weighting, so the noise has the model's correlation once the fit
  // multiplies by sw again.
  for (int k = 0; k < d.n; ++k) x[k] = ramp_at(r, d.t[k]) + x[k] / d.sw[k];
  return x;
}

TEST(NoiseModels, TheAutomaticChoiceFindsTheModelTheSeriesWasDrawnFrom) {
  const Times s = times(500, 2);
  const double span = s.d.t[s.d.n - 1] - s.d.t[0];
  // This is the very ramp the series is built on, so a wrong choice cannot come from a badly
  // fitted ramp.
  const Ramp fitted{s.d.t[0] + 0.4 * span, 0.0, s.d.t[0] + 0.6 * span, 1.0};
  struct Row {
    NoiseModelFit truth;
    int seeds_right;  // of 4 seeds, at least
  };
  const Row rows[] = {{model(NoiseModelKind::ar1, 3.0, 0, 0), 3},
                      {model(NoiseModelKind::power_law, 0, 1.0, 0), 3},
                      {model(NoiseModelKind::oscillator, 15.0, 0, 10.0), 4}};
  for (const Row& row : rows) {
    int right = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      // For the power-law row truth.tau is 0, so the ar1 candidate is evaluated there as white
      // noise.
      const std::vector<double> x = series(s.d, row.truth, seed);
      const NoiseModelChoice c = choose_noise(s.d, x.data(), 0.5, fitted, 1.0, row.truth.tau,
                                              NoiseModelKind::automatic);
      // Stops the test here on a wrong count, because the candidates are indexed below: 1 is the
      // power law, 2 the oscillator.
      ASSERT_EQ(c.candidates.size(), 3u);
      right += c.chosen == row.truth.kind;
      if (row.truth.kind == NoiseModelKind::oscillator) {
        EXPECT_NEAR(c.candidates[2].period, 10.0, 1.0);
        EXPECT_GT(c.candidates[2].tau, 5.0);
      }
      if (row.truth.kind == NoiseModelKind::power_law) {
        EXPECT_NEAR(c.candidates[1].beta, 1.0, 0.35);
      }
    }
    EXPECT_GE(right, row.seeds_right) << noise_model_name(row.truth.kind);
  }
}

TEST(NoiseModels, ARequestedModelIsFittedBesideAr1AndChosen) {
  const Times s = times(200, 4);
  // The data are AR(1) in each round, so a requested model has to be chosen even where it is not
  // the one that fits best.
  const std::vector<double> x = series(s.d, model(NoiseModelKind::ar1, 2.0, 0, 0), 9);
  const double span = s.d.t[s.d.n - 1] - s.d.t[0];
  const Ramp fitted{s.d.t[0] + 0.4 * span, 0.0, s.d.t[0] + 0.6 * span, 1.0};
  for (const NoiseModelKind k : {NoiseModelKind::ar1, NoiseModelKind::power_law,
                                 NoiseModelKind::oscillator}) {
    const NoiseModelChoice c = choose_noise(s.d, x.data(), 0.5, fitted, 1.0, 2.0, k);
    EXPECT_EQ(c.chosen, k);
    EXPECT_EQ(c.candidates.size(), k == NoiseModelKind::ar1 ? 1u : 2u);
    EXPECT_EQ(c.candidates.back().kind, k);
    EXPECT_TRUE(c.candidates.back().valid);
  }
}

// Long enough for the fits to run on several threads: every candidate the same bits on 1, 2
// and 5 threads, for the automatic choice and for one model forced.
TEST(NoiseModels, TheFitsOnSeveralThreadsGiveTheBitsOfOne) {
  // 20000 points is the length from which choose_noise uses several threads; a shorter series
  // would leave the threaded path untested.
  const Times s = times(20000, 6);
  const std::vector<double> x = series(s.d, model(NoiseModelKind::power_law, 0, 0.8, 0), 3);
  const double span = s.d.t[s.d.n - 1] - s.d.t[0];
  const Ramp fitted{s.d.t[0] + 0.4 * span, 0.0, s.d.t[0] + 0.6 * span, 1.0};
  for (const NoiseModelKind k : {NoiseModelKind::automatic, NoiseModelKind::oscillator}) {
    const NoiseModelChoice one = choose_noise(s.d, x.data(), 0.5, fitted, 1.0, 2.0, k, 1);
    for (const int threads : {2, 5}) {
      const NoiseModelChoice many = choose_noise(s.d, x.data(), 0.5, fitted, 1.0, 2.0, k, threads);
      EXPECT_EQ(many.chosen, one.chosen);
      ASSERT_EQ(many.candidates.size(), one.candidates.size());
      for (std::size_t i = 0; i < one.candidates.size(); ++i) {
        const NoiseModelFit &a = one.candidates[i], &b = many.candidates[i];
        // Copying the numbers into arrays keeps struct padding out of the byte comparison, which
        // also tells 0 from -0 and accepts equal NaN bits.
        const double pa[] = {a.sigma, a.tau, a.beta, a.period, a.deviance, a.bic};
        const double pb[] = {b.sigma, b.tau, b.beta, b.period, b.deviance, b.bic};
        EXPECT_EQ(std::memcmp(pa, pb, sizeof pa), 0) << noise_model_name(a.kind) << " " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace brelvan::calibration

namespace brelvan {
namespace {

// The calibrated intervals of the series x on the times of s with the given noise model, few
// simulations (the bits, not the coverage, are tested).
CalibratedIntervals intervals_with(const calibration::Times& s, const std::vector<double>& x,
                                   NoiseModelKind kind, int threads = 3) {
  const int n = int(s.t.size());
  std::vector<float> xf(x.begin(), x.end());
  SrchT st;
  SrchI si;
  const float span = s.t.back() - s.t.front();
  // The bounds, as shares of the span, enclose the change points at 0.4 and 0.6 that series()
  // uses.
  search_rectangle(s.t.data(), n, s.t[0] + 0.2f * span, s.t[0] + 0.55f * span,
                   s.t[0] + 0.45f * span, s.t[0] + 0.8f * span, st, si);
  Fitres f;
  float ssq = 0.0f;
  // The fit has to come first: it fills f, about which the intervals are then calculated.
  rfit(s.t.data(), xf.data(), s.w.data(), n, si, f.t1, f.x1, f.t2, f.x2, ssq);
  IntervalOptions o;
  o.simulations = 100, o.calibration_simulations = 40, o.null_simulations = 20;
  o.noise_model = kind;
  // The seed is the same in each call, so two results for one series can differ just through the
  // noise model or the thread count.
  return calibrated_intervals(s.t.data(), xf.data(), s.w.data(), n, si, f, 5u, threads, o);
}

bool same_bits(const IntervalSet& a, const IntervalSet& b) {
  for (int p = 0; p < kParameterCount; ++p) {
    const ParameterInterval u = parameter_member(a, p), v = parameter_member(b, p);
    if (std::memcmp(&u, &v, sizeof u) != 0) return false;
  }
  return true;
}

TEST(NoiseWorld, AnAr1ChoiceKeepsTheAr1IntervalsBitsAndAnotherWorldChangesThem) {
  using calibration::model;
  const calibration::Times s = calibration::times(150, 8);
  const std::vector<double> ar1 =
      calibration::series(s.d, model(NoiseModelKind::ar1, 2.0, 0, 0), 4);
  const CalibratedIntervals base = intervals_with(s, ar1, NoiseModelKind::ar1);
  const CalibratedIntervals chosen = intervals_with(s, ar1, NoiseModelKind::automatic);
  // The bit comparison below makes sense only if the automatic choice did settle on ar1.
  ASSERT_EQ(chosen.noise_model.chosen, NoiseModelKind::ar1);
  EXPECT_EQ(chosen.noise_model.candidates.size(), 3u);
  EXPECT_TRUE(same_bits(base.level95, chosen.level95));
  EXPECT_TRUE(same_bits(base.level90, chosen.level90));

  const std::vector<double> quasi =
      calibration::series(s.d, model(NoiseModelKind::oscillator, 12.0, 0, 8.0), 4);
  const CalibratedIntervals osc = intervals_with(s, quasi, NoiseModelKind::automatic);
  const CalibratedIntervals as_ar1 = intervals_with(s, quasi, NoiseModelKind::ar1);
  ASSERT_EQ(osc.noise_model.chosen, NoiseModelKind::oscillator);
  // Would fail if the oscillator were chosen but the simulations still drew from AR(1).
  EXPECT_FALSE(same_bits(osc.level95, as_ar1.level95));
  for (int p = 0; p < kParameterCount; ++p) {
    const ParameterInterval v = parameter_member(osc.level95, p);
    EXPECT_TRUE(std::isfinite(v.lower) && std::isfinite(v.upper) && v.lower < v.upper) << p;
  }
  // The world's draws are fixed by the seed alone: the thread count changes no bit.
  EXPECT_TRUE(same_bits(osc.level95, intervals_with(s, quasi, NoiseModelKind::automatic, 1).level95));
}

}  // namespace
}  // namespace brelvan
