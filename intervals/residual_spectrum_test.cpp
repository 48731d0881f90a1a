/*
 * Checks the spectrum of a ramp fit's residuals against what a noise model predicts for them.
 * Three tests draw synthetic records from seeded generators, pair them with hand-set noise models
 * and call residual_spectrum through one wrapper; the last fills a result by hand and reads the
 * warning text. The generator is passed by reference and advances with each record, so the order
 * of draws decides which data a test sees.
 */
#include "intervals/residual_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/noise_truths.h"

namespace brelvan {
namespace {

// A record of n points on uneven times (gaps 0.5..1.5), a ramp from 0 to 1 between the
// 40 % and 60 % points of the span, and noise of the truth z with sd 0.3.
struct Record {
  std::vector<float> t, x, w;
  Fitres fit;
  SrchI rect;
};
Record record(const NoiseTruth& z, int n, std::mt19937_64& rng) {
  Record r;
  std::uniform_real_distribution<double> gap(0.5, 1.5);
  std::normal_distribution<double> normal;
  std::vector<double> t(n), dev(n);
  // t[0] stays 0 from the vector's initialisation, so t.back() is the span that the 40 % and 60 %
  // points are taken from.
  for (int k = 1; k < n; ++k) t[k] = t[k - 1] + gap(rng);
  for (double& d : dev) d = normal(rng);
  const double ta = 0.4 * t.back(), tb = 0.6 * t.back();
  auto draw = [&] { return normal(rng); };
  const std::vector<double> e = truth_noise(z, t, 0.3, ta, tb, dev, draw);
  for (int k = 0; k < n; ++k) {
    r.t.push_back(float(t[k]));
    r.x.push_back(float(truth_signal(z, t[k], ta, tb) + e[k]));
    r.w.push_back(1.0f);
  }
  // The ramp the record was built on stands in for a fitted one, so the residuals are the drawn
  // noise up to float rounding.
  r.fit = {float(ta), 0.0f, float(tb), 1.0f};
  // Positions count from 1, so these bounds span the whole record.
  r.rect = {1, n, 1, n};
  return r;
}

// Sigma matches the 0.3 that record() draws with. A caller passes 0 for whichever of tau and beta
// its kind does not use.
NoiseModelFit model(NoiseModelKind kind, double tau, double beta) {
  NoiseModelFit m;
  m.kind = kind, m.sigma = 0.3, m.tau = tau, m.beta = beta, m.valid = true;
  return m;
}

// The default seed is fixed, so two calls on one record differ only in the arguments that the test
// changes.
ResidualSpectrum spectrum(const Record& r, const NoiseModelFit& m, int threads = 2,
                          std::uint64_t seed = 17) {
  return residual_spectrum(r.t.data(), r.x.data(), r.w.data(), int(r.t.size()), r.rect, r.fit,
                           m, kSpectrumSimulations, seed, threads);
}

TEST(ResidualSpectrum, TheRightModelReproducesTheSlopeAndAWrongOneDoesNot) {
  // Power-law noise of exponent 1 drawn by spectral synthesis, independently of the models.
  NoiseTruth power;
  power.kind = NoiseTruth::power_law, power.beta = 1.0;
  NoiseTruth white;
  white.kind = NoiseTruth::ar1;
  std::mt19937_64 rng(2026);
  const NoiseModelFit right = model(NoiseModelKind::power_law, 0.0, 1.0);
  const NoiseModelFit white_model = model(NoiseModelKind::ar1, 0.0, 0.0);
  const int R = 30;
  int right_holds = 0, wrong_holds = 0, white_holds = 0;
  double offset = 0.0, raw = 0.0;
  for (int rep = 0; rep < R; ++rep) {
    const Record r = record(power, 300, rng);
    const ResidualSpectrum s = spectrum(r, right);
    // Stops here on an invalid result, whose slopes would otherwise enter the sums below.
    ASSERT_TRUE(s.valid);
    right_holds += s.reproduced;
    offset += s.slope - s.model_median;
    raw += s.slope;
    EXPECT_LE(s.slope_lower, s.slope);
    EXPECT_GE(s.slope_upper, s.slope);
    wrong_holds += spectrum(r, white_model).reproduced;
    white_holds += spectrum(record(white, 300, rng), white_model).reproduced;
  }
  // If the model's 95 % range is right, it holds about 28.5 of 30 slopes on average; 25 leaves
  // room for chance.
  EXPECT_GE(right_holds, 25);
  EXPECT_GE(white_holds, 25);
  EXPECT_LE(wrong_holds, 3);
  // Like with like the slope is unbiased, where against the nominal exponent it is flatter.
  EXPECT_NEAR(offset / R, 0.0, 0.1);
  // The nominal slope for exponent 1 is -1, so the mean raw slope must lie above -0.9.
  EXPECT_GT(raw / R, -1.0 + 0.1);
}

TEST(ResidualSpectrum, EveryModelGivesTheSameBitsOnAnyThreadCount) {
  NoiseTruth white;
  std::mt19937_64 rng(4);
  const Record r = record(white, 1500, rng);
  NoiseModelFit oscillator = model(NoiseModelKind::oscillator, 10.0, 0.0);
  oscillator.period = 10.0;
  for (const NoiseModelFit& m : {model(NoiseModelKind::ar1, 3.0, 0.0),
                                 model(NoiseModelKind::power_law, 0.0, 0.7), oscillator}) {
    const ResidualSpectrum a = spectrum(r, m, 1), b = spectrum(r, m, 3);
    // Without this, two invalid results could compare equal and the test would pass on nothing.
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.model_power, b.model_power);
    EXPECT_EQ(a.model_upper, b.model_upper);
    // Compares the bytes, since == would accept 0.0 for -0.0 and reject a NaN against itself.
    EXPECT_EQ(std::memcmp(&a.model_median, &b.model_median, sizeof(double)), 0);
    EXPECT_EQ(a.power, b.power);
    // The model's band holds its mean and the data's slope is the same whatever was drawn.
    for (std::size_t j = 0; j < a.frequency.size(); ++j)
      EXPECT_LE(a.model_lower[j], a.model_upper[j]);
    EXPECT_EQ(a.slope, spectrum(r, m, 1, 99).slope);
  }
}

TEST(ResidualSpectrum, TooFewPointsOrResidualsAllZeroGiveNoSpectrum) {
  NoiseTruth white;
  std::mt19937_64 rng(8);
  Record r = record(white, 5, rng);
  EXPECT_FALSE(spectrum(r, model(NoiseModelKind::ar1, 0.0, 0.0)).valid);
  r = record(white, 50, rng);
  for (float& x : r.x) x = 0.0f;
  EXPECT_FALSE(spectrum(r, model(NoiseModelKind::ar1, 0.0, 0.0)).valid);
}

TEST(ResidualSpectrum, TheWarningNamesTheSlopeTheModelAndWhichWayItErrs) {
  ResidualSpectrum s;
  s.valid = true, s.reproduced = false, s.simulations = 200;
  s.model.kind = NoiseModelKind::ar1;
  s.model_lower_slope = -0.4, s.model_upper_slope = 0.1;
  // Below the model's lower end of -0.4: a steeper fall with frequency, hence more slow variation
  // than the model gives.
  s.slope = -1.2;
  const std::string steeper = spectrum_warning(s);
  for (const char* part : {"-1.2", "95 %", "-0.4 to 0.1", "ar1", "more slow", "too short"})
    EXPECT_NE(steeper.find(part), std::string::npos) << part << " in " << steeper;
  // Above the upper end of 0.1, so the wording must turn to the other side.
  s.slope = 0.5;
  EXPECT_NE(spectrum_warning(s).find("less slow"), std::string::npos);
  // The slope of 0.5 still lies outside the range, so the flag alone changes here.
  s.reproduced = true;
  EXPECT_EQ(spectrum_warning(s), "");
}

}  // namespace
}  // namespace brelvan
