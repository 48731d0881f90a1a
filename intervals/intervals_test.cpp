#include "intervals/intervals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "regression/noise.h"
#include "regression/search.h"

namespace brelvan {
namespace {

// A ramp 0 -> 1 from 0.4 to 0.6 of the span of n uneven times (gaps 0.5..1.5), white noise of
// standard deviation sd, weights 1 / sd^2.
struct Case {
  std::vector<float> t, x, w;
  double truth[6];
};

Case draw(int n, double sd, std::uint64_t seed, double tau = 0.0) {
  std::mt19937_64 rng(seed);
  auto uniform = [&]() { return (double(rng() >> 11) + 0.5) * 0x1p-53; };
  Case c;
  double t = 0.0;
  for (int k = 0; k < n; ++k) c.t.push_back(float(t += 0.5 + uniform()));
  const double ta = 0.4 * n, tb = 0.6 * n;
  double e = 0.0;  // stationary AR(1) noise of persistence time tau on the uneven times
  for (int k = 0; k < n; ++k) {
    const double z = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    const double a = k > 0 && tau > 0.0 ? std::exp(-(double(c.t[k]) - c.t[k - 1]) / tau) : 0.0;
    e = a * e + std::sqrt(1.0 - a * a) * sd * z;
    const double tk = c.t[k];
    const double ramp = tk <= ta ? 0.0 : tk >= tb ? 1.0 : (tk - ta) / (tb - ta);
    c.x.push_back(float(ramp + e));
    c.w.push_back(float(1.0 / (sd * sd)));
  }
  const double truth[6] = {ta, 0.0, tb, 1.0, tb - ta, 0.5 * (ta + tb)};
  std::copy(truth, truth + 6, c.truth);
  return c;
}

ParameterInterval part(const IntervalSet& s, int p) { return parameter_member(s, p); }

SrchI whole(int n) { return SrchI{1, n, 1, n}; }

using Calls = std::vector<std::pair<int, int>>;

// A progress callback that records its calls and checks that each comes from the calling thread.
Progress recorder(Calls& calls) {
  return [&calls, caller = std::this_thread::get_id()](int done, int total) {
    EXPECT_EQ(std::this_thread::get_id(), caller) << done << " of " << total;
    calls.emplace_back(done, total);
  };
}

Fitres fit_of(const Case& c, const SrchI& r) {
  Fitres f;
  float ssq = 0.0f;
  rfit(c.t.data(), c.x.data(), c.w.data(), int(c.t.size()), r, f.t1, f.x1, f.t2, f.x2, ssq);
  return f;
}

// The nominal level is the known answer: on ramps the data resolve well (white noise, the
// transition eight noise widths high over twenty points), every parameter's 95 % interval must
// hold the truth at a rate whose Wilson 95 % interval contains 95 %. Intervals calibrated on the
// wrong scale (a long-run variance off by its factor, a critical value of the wrong parameter)
// miss this by far more than the sampling error of 150 replications.
TEST(CalibratedIntervals, CoverTheTruthAtTheirNominalRateOnWellResolvedRamps) {
  constexpr int kReplications = 150;
  constexpr double kZ = 1.959963984540054;
  IntervalOptions options;
  options.simulations = 200;
  options.calibration_simulations = 50;
  options.null_simulations = 40;
  int hits[6] = {}, hits90[6] = {};
  for (int k = 0; k < kReplications; ++k) {
    const Case c = draw(50, 0.15, 1000u + std::uint64_t(k));
    const int n = int(c.t.size());
    const Fitres f = fit_of(c, whole(n));
    const CalibratedIntervals ci =
        calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 77u + k, 4, options);
    for (int p = 0; p < 6; ++p) {
      const ParameterInterval a = part(ci.level95, p), b = part(ci.level90, p);
      hits[p] += a.lower <= c.truth[p] && c.truth[p] <= a.upper;
      hits90[p] += b.lower <= c.truth[p] && c.truth[p] <= b.upper;
      // The 90 % interval lies inside the 95 % one.
      EXPECT_LE(a.lower, b.lower);
      EXPECT_GE(a.upper, b.upper);
    }
  }
  const char* names[6] = {"t1", "x1", "t2", "x2", "duration", "midpoint"};
  for (int p = 0; p < 6; ++p) {
    const double nn = kReplications, ph = hits[p] / nn, den = 1.0 + kZ * kZ / nn;
    const double centre = (ph + kZ * kZ / (2.0 * nn)) / den;
    const double half = kZ * std::sqrt(ph * (1.0 - ph) / nn + kZ * kZ / (4.0 * nn * nn)) / den;
    EXPECT_LE(centre - half, 0.95) << names[p] << ": " << hits[p] << " of " << kReplications;
    EXPECT_GE(centre + half, 0.95) << names[p] << ": " << hits[p] << " of " << kReplications;
    EXPECT_LE(hits90[p], hits[p]) << names[p];
  }
}

TEST(CalibratedIntervals, AreTheSameForEveryThreadCountAndHoldTheEstimate) {
  const Case c = draw(60, 0.3, 5u);
  const int n = int(c.t.size());
  const Fitres f = fit_of(c, whole(n));
  IntervalOptions options;
  options.simulations = 120;
  options.calibration_simulations = 40;
  options.null_simulations = 30;
  const CalibratedIntervals one =
      calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 9u, 1, options);
  const CalibratedIntervals many =
      calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 9u, 7, options);
  const double est[6] = {f.t1, f.x1, f.t2, f.x2, double(f.t2) - double(f.t1),
                         0.5 * (double(f.t1) + double(f.t2))};
  for (int p = 0; p < 6; ++p) {
    for (const IntervalSet* s :
         {&one.level95, &one.level90, &one.fixed95, &one.fixed90}) {
      EXPECT_LE(part(*s, p).lower, est[p]);
      EXPECT_GE(part(*s, p).upper, est[p]);
    }
    EXPECT_EQ(part(one.level95, p).lower, part(many.level95, p).lower);
    EXPECT_EQ(part(one.level95, p).upper, part(many.level95, p).upper);
    EXPECT_EQ(part(one.level90, p).lower, part(many.level90, p).lower);
    EXPECT_EQ(one.critical95[p], many.critical95[p]);
    EXPECT_EQ(part(one.fixed95, p).lower, part(many.fixed95, p).lower);
    EXPECT_EQ(part(one.fixed95, p).upper, part(many.fixed95, p).upper);
    EXPECT_EQ(part(one.fixed90, p).upper, part(many.fixed90, p).upper);
  }
  // The constrained null recomputes the change points' critical values only.
  EXPECT_EQ(one.fixed95.x1.lower, one.level95.x1.lower);
  EXPECT_EQ(one.fixed95.x2.upper, one.level95.x2.upper);
  EXPECT_EQ(one.method, "profile-inversion");
  // Another seed moves the critical values, but only within their simulation error.
  const CalibratedIntervals other =
      calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 10u, 7, options);
  EXPECT_NE(one.critical95[0], other.critical95[0]);
}

// The restricted likelihood counts the levels the fit spends: on a long record its noise
// estimates must land near the truth (persistence time 4 over 2000 spacings: a sampling error of
// about 8 %; the weighted residuals' spread is 1), whatever the estimator the simulations use.
TEST(CalibratedIntervals, EstimateThePersistenceOfLongNoiseByRestrictedLikelihood) {
  constexpr double kTau = 4.0;
  constexpr double kTauTolerance = 0.2 * kTau;
  constexpr double kSigmaTolerance = 0.05;
  const Case c = draw(2000, 0.3, 21u, kTau);
  const int n = int(c.t.size());
  const SrchI near_truth{750, 850, 1150, 1250};
  const Fitres f = fit_of(c, near_truth);
  IntervalOptions options;
  options.simulations = 20;
  options.bias_rounds = 0;
  options.constrained_null = false;
  const CalibratedIntervals ci = calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n,
                                                      near_truth, f, 3u, 4, options);
  EXPECT_NEAR(ci.tau_fit, kTau, kTauTolerance);
  EXPECT_NEAR(ci.sigma_fit, 1.0, kSigmaTolerance);
  EXPECT_EQ(ci.tau, ci.tau_fit);  // no bias correction asked for
}

// Brent's method after the scan must land on the minimum the golden sections find, wherever
// the scan leaves it: at the bracket's end 0 (white noise), inside (moderate persistence) and
// in the last bracket below 1 (persistence over tens of spacings), for both estimators. Both
// resolve the coefficient at the mean spacing to a few 1e-7.
TEST(CalibratedIntervals, FindTheNoiseByBrentsMethodWhereGoldenSectionsFindIt) {
  constexpr double kPhiTolerance = 2e-6;
  IntervalOptions options;
  options.simulations = 20;
  options.bias_rounds = 0;
  options.constrained_null = false;
  for (const double tau : {0.0, 4.0, 60.0}) {
    const Case c = draw(1500, 0.3, 41u, tau);
    const int n = int(c.t.size());
    const SrchI near_truth{550, 650, 850, 950};
    const Fitres f = fit_of(c, near_truth);
    const double spacing = (double(c.t.back()) - double(c.t.front())) / (n - 1);
    auto phi = [&](double time) { return time > 0.0 ? std::exp(-spacing / time) : 0.0; };
    for (const bool restricted : {true, false}) {
      SCOPED_TRACE(testing::Message() << "tau " << tau << ", restricted " << restricted);
      options.restricted_likelihood = restricted;
      options.brent = true;
      const CalibratedIntervals b = calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n,
                                                         near_truth, f, 3u, 2, options);
      options.brent = false;
      const CalibratedIntervals g = calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n,
                                                         near_truth, f, 3u, 2, options);
      EXPECT_NEAR(phi(b.tau_fit), phi(g.tau_fit), kPhiTolerance);
      EXPECT_NEAR(b.sigma_fit, g.sigma_fit, 1e-5 * g.sigma_fit);
      if (tau > 0.0) {
        EXPECT_NEAR(b.tau_fit, tau, 0.5 * tau);
      }
    }
  }
}

// Records come in years, kiloyears or depths: a record spaced 32 units apart must give the same
// intervals, in its unit, as the same record spaced 1 apart. Scaling by a power of two is exact
// in floating point, so everything must agree to the bit: the persistence time and the change
// points' bounds scaled, the levels' bounds the same.
TEST(CalibratedIntervals, DoNotDependOnTheUnitOfTime) {
  constexpr float kScale = 32.0f;
  const Case c = draw(80, 0.2, 17u, 3.0);
  Case scaled = c;
  for (float& t : scaled.t) t *= kScale;
  const int n = int(c.t.size());
  IntervalOptions options;
  options.simulations = 100;
  options.calibration_simulations = 40;
  options.null_simulations = 30;
  for (const bool restricted : {true, false}) {
    options.restricted_likelihood = restricted;
    const Fitres f = fit_of(c, whole(n)), fs = fit_of(scaled, whole(n));
    const CalibratedIntervals a = calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n,
                                                       whole(n), f, 5u, 3, options);
    const CalibratedIntervals b = calibrated_intervals(scaled.t.data(), scaled.x.data(),
                                                       scaled.w.data(), n, whole(n), fs, 5u, 3,
                                                       options);
    EXPECT_GT(a.tau_fit, 1.0) << "restricted " << restricted;
    EXPECT_EQ(b.tau_fit, kScale * a.tau_fit) << "restricted " << restricted;
    EXPECT_EQ(b.level95.t1.lower, kScale * a.level95.t1.lower) << "restricted " << restricted;
    EXPECT_EQ(b.level95.duration.upper, kScale * a.level95.duration.upper);
    EXPECT_EQ(b.level95.x1.lower, a.level95.x1.lower) << "restricted " << restricted;
    EXPECT_EQ(b.level90.x2.upper, a.level90.x2.upper) << "restricted " << restricted;
  }
}

TEST(CalibratedIntervals, GiveNotANumberAndSayWhyOnInputTheyCannotUse) {
  const Case c = draw(40, 0.2, 3u);
  const int n = int(c.t.size());
  const Fitres f = fit_of(c, whole(n));
  std::vector<float> bad_x = c.x;
  bad_x[7] = NAN;
  std::vector<float> bad_w = c.w;
  bad_w[3] = 0.0f;
  // A flat series: the ramp through every point leaves no noise to simulate.
  const std::vector<float> flat(c.x.size(), 5.0f);
  const Fitres flat_fit = fit_of(Case{c.t, flat, c.w, {}}, whole(n));
  struct Bad {
    const char* what;
    const float* x;
    const float* w;
    int n;
    SrchI r;
    Fitres f;
  } cases[] = {
      {"too few points", c.x.data(), c.w.data(), 5, whole(5), f},
      {"rectangle without pairs", c.x.data(), c.w.data(), n, SrchI{5, 5, 5, 5}, f},
      {"a value not a number", bad_x.data(), c.w.data(), n, whole(n), f},
      {"a zero weight", c.x.data(), bad_w.data(), n, whole(n), f},
      {"a fit that is not a number", c.x.data(), c.w.data(), n, whole(n), Fitres{NAN, 0, 1, 1}},
      {"no noise at all", flat.data(), c.w.data(), n, whole(n), flat_fit},
  };
  for (const Bad& b : cases) {
    Calls calls;
    const CalibratedIntervals ci = calibrated_intervals(
        c.t.data(), b.x, b.w, b.n, b.r, b.f, 1u, 2, {}, recorder(calls));
    EXPECT_TRUE(std::isnan(ci.level95.t1.lower)) << b.what;
    EXPECT_TRUE(std::isnan(ci.level90.x2.upper)) << b.what;
    ASSERT_EQ(ci.warnings.size(), 1u) << b.what;
    EXPECT_EQ(calls, (Calls{{0, 0}})) << b.what << ": nothing to simulate, and so said";
  }
}

void expect_same_bits(double a, double b, const std::string& what) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what << ": " << a << " vs " << b;
}

void expect_same_bits(const CalibratedIntervals& a, const CalibratedIntervals& b) {
  const std::pair<const IntervalSet CalibratedIntervals::*, const char*> sets[] = {
      {&CalibratedIntervals::level95, "level95"},   {&CalibratedIntervals::level90, "level90"},
      {&CalibratedIntervals::fixed95, "fixed95"},   {&CalibratedIntervals::fixed90, "fixed90"},
      {&CalibratedIntervals::percentile95, "percentile95"},
      {&CalibratedIntervals::basic95, "basic95"}};
  for (const auto& [set, name] : sets)
    for (int p = 0; p < kParameterCount; ++p) {
      const std::string what = std::string(name) + "." + kParameterNames[p];
      expect_same_bits(part(a.*set, p).lower, part(b.*set, p).lower, what + ".lower");
      expect_same_bits(part(a.*set, p).upper, part(b.*set, p).upper, what + ".upper");
    }
  for (int p = 0; p < kParameterCount; ++p) {
    expect_same_bits(a.critical95[p], b.critical95[p], "critical95");
    expect_same_bits(a.critical90[p], b.critical90[p], "critical90");
  }
  expect_same_bits(a.sigma, b.sigma, "sigma");
  expect_same_bits(a.tau, b.tau, "tau");
  EXPECT_EQ(a.warnings, b.warnings);
}

// The progress of the simulations: the same calls for every thread count, from the calling
// thread, increasing to the total of the stages the options ask for, and nothing it does changes
// a bit of the intervals. Stage sizes that are not multiples of ten have ends of their own.
TEST(CalibratedIntervals, ReportTheirSimulationsUpToTheirTotalWithoutChangingABit) {
  const Case c = draw(60, 0.3, 5u);
  const int n = int(c.t.size());
  const Fitres f = fit_of(c, whole(n));
  IntervalOptions options;
  options.simulations = 120;
  options.calibration_simulations = 25;
  options.null_simulations = 30;
  struct Row {
    bool constrained_null;
    int bias_rounds;
    int total;
  } rows[] = {
      {true, 1, 25 + 120 + 4 * 12 * 30},
      {false, 2, 2 * 25 + 120},
      {false, 0, 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("constrained null " + std::to_string(row.constrained_null) + ", " +
                 std::to_string(row.bias_rounds) + " bias rounds");
    options.constrained_null = row.constrained_null;
    options.bias_rounds = row.bias_rounds;
    const CalibratedIntervals quiet =
        calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 9u, 4, options);
    Calls first;
    for (int threads : {1, 4}) {
      Calls calls;
      const CalibratedIntervals told = calibrated_intervals(
          c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 9u, threads, options,
          recorder(calls));
      expect_same_bits(told, quiet);
      ASSERT_FALSE(calls.empty());
      for (std::size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].second, row.total) << "call " << k;
        if (k > 0) {
          EXPECT_GT(calls[k].first, calls[k - 1].first) << "call " << k;
        }
      }
      EXPECT_EQ(calls.back().first, row.total);
      if (threads == 1) {
        first = calls;
      } else {
        EXPECT_EQ(calls, first) << threads << " threads";
      }
    }
  }
}

TEST(CalibratedIntervals, StopAtAProgressCallbackThatThrowsAndPassItOn) {
  const Case c = draw(60, 0.3, 5u);
  const int n = int(c.t.size());
  const Fitres f = fit_of(c, whole(n));
  IntervalOptions options;
  options.simulations = 120;
  options.calibration_simulations = 40;
  options.null_simulations = 30;
  struct Stop {};
  // Thrown during the critical values' simulations, before the constrained null's.
  for (int threads : {1, 4}) {
    Calls calls;
    const Progress progress = [&calls](int done, int total) {
      calls.emplace_back(done, total);
      if (done >= 100) throw Stop{};
    };
    EXPECT_THROW(calibrated_intervals(c.t.data(), c.x.data(), c.w.data(), n, whole(n), f, 9u,
                                      threads, options, progress),
                 Stop)
        << threads << " threads";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, 100) << threads << " threads: no call after the throw";
  }
}

}  // namespace
}  // namespace brelvan
