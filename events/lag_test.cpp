#include "events/lag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrap/resample.h"

namespace brelvan::events {
namespace {

TEST(LagOf, TheEstimateFromTheFitsTheDistributionFromThePairsInResampleOrder) {
  // Sorted differences b - a: -2, -1, 0, 1, 2; pairing by sorted values instead of by
  // resample would give other differences.
  const float a[] = {5, 1, 0, 3, 2};
  const float b[] = {3, 2, 0, 5, 1};  // differences -2, 1, 0, 2, -1
  const Lag l = lag_of(10.0f, 7.5f, a, b, 5);
  EXPECT_EQ(l.estimate, -2.5f);
  EXPECT_EQ(l.median, 0.0f);
  EXPECT_EQ(l.p5, -1.8f);  // at position 0.2 between -2 and -1
  EXPECT_EQ(l.p95, 1.8f);
  EXPECT_EQ(l.p2_5, -1.9f);
  EXPECT_EQ(l.p97_5, 1.9f);
  EXPECT_EQ(l.p_negative, 0.4);
}

TEST(Combine, MeansTheEventsResampleByResampleAndTakesTheMedianOfTheirEstimates) {
  EventLags e1, e2, e3;
  e1.t1.estimate = -10.0f, e2.t1.estimate = 2.0f, e3.t1.estimate = -1.0f;
  e1.d_t1 = {-12.0f, -9.0f}, e2.d_t1 = {3.0f, 0.0f}, e3.d_t1 = {0.0f, -3.0f};
  for (EventLags* e : {&e1, &e2, &e3}) e->d_t2 = e->d_midpoint = e->d_t1;
  const CombinedLags c = combine({e1, e2, e3});
  EXPECT_EQ(c.rule, CombineRule::mean);
  EXPECT_EQ(c.events, 3);
  EXPECT_EQ(c.t1.estimate, -3.0f);
  EXPECT_EQ(c.t1.median, -3.5f);  // resample means -3 and -4
  EXPECT_EQ(c.t1.p5, -3.95f);
  EXPECT_EQ(c.t1.p_negative, 1.0);
  EXPECT_EQ(c.median_t1, -1.0f);
}

TEST(Combine, TheMedianRuleTakesTheMedianOfTheEventsMediansAndOfEachResample) {
  EventLags e1, e2, e3;
  e1.t1.estimate = -10.0f, e2.t1.estimate = 2.0f, e3.t1.estimate = -1.0f;
  e1.t1.median = -11.0f, e2.t1.median = 1.0f, e3.t1.median = -2.0f;
  e1.d_t1 = {-12.0f, -9.0f}, e2.d_t1 = {3.0f, 0.0f}, e3.d_t1 = {0.0f, -3.0f};
  for (EventLags* e : {&e1, &e2, &e3}) e->d_t2 = e->d_midpoint = e->d_t1;
  const CombinedLags c = combine({e1, e2, e3}, CombineRule::median);
  EXPECT_EQ(c.rule, CombineRule::median);
  EXPECT_EQ(c.t1.estimate, -2.0f);  // the median of -11, 1, -2
  EXPECT_EQ(c.t1.median, -1.5f);    // resample medians 0 and -3
  EXPECT_EQ(c.t1.p5, -2.85f);
  EXPECT_EQ(c.t1.p_negative, 0.5);
  EXPECT_EQ(c.median_t1, -1.0f);  // still the median of the estimates
}

TEST(Combine, TheProductRuleIsTheProductOfEachParametersDensities) {
  // Two events of normal resampled lags (as a bootstrap of 2000 might give them): N(-10, 4)
  // and N(2, 3) for t1, the same 5 later for t2. The product's median (and estimate) is the
  // precision-weighted mean of the two, each widened by its kernel (h = 0.9 sigma n^(-1/5)).
  const int n = 2000;
  EventLags e[2];
  const double mu[] = {-10.0, 2.0}, sigma[] = {4.0, 3.0};
  double precision = 0.0, weighted = 0.0;
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < n; ++k) {
      double lo = -10.0, hi = 10.0;  // the normal quantile (k + 1/2) / n by bisection
      for (int j = 0; j < 100; ++j) {
        const double mid = 0.5 * (lo + hi);
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < (k + 0.5) / n ? lo : hi) = mid;
      }
      const double z = 0.5 * (lo + hi);
      e[i].d_t1.push_back(static_cast<float>(mu[i] + sigma[i] * z));
      e[i].d_t2.push_back(static_cast<float>(mu[i] + 5.0 + sigma[i] * z));
      e[i].d_midpoint.push_back(static_cast<float>(mu[i] + sigma[i] * z));
    }
    const double h = 0.9 * sigma[i] * std::pow(n, -0.2);
    precision += 1.0 / (sigma[i] * sigma[i] + h * h);
    weighted += mu[i] / (sigma[i] * sigma[i] + h * h);
  }
  const double expected = weighted / precision, s = std::sqrt(1.0 / precision);
  const CombinedLags c = combine({e[0], e[1]}, CombineRule::product);
  EXPECT_EQ(c.rule, CombineRule::product);
  EXPECT_NEAR(c.t1.median, expected, 0.03);  // the grid's step is 0.02 here
  EXPECT_EQ(c.t1.estimate, c.t1.median);
  EXPECT_NEAR(c.t2.median, expected + 5.0, 0.03);
  EXPECT_NEAR(c.t1.p95 - c.t1.p5, 2.0 * 1.6448536 * s, 0.05);
  EXPECT_NEAR(c.t1.p_negative, 0.5 * std::erfc(expected / s / std::sqrt(2.0)), 0.005);
  EXPECT_EQ(std::memcmp(&c.t1, &c.midpoint, sizeof c.t1), 0);
}

TEST(CombineRule, NamesReadBackAndOtherWordsAreNoRule) {
  for (const CombineRule r : {CombineRule::mean, CombineRule::product, CombineRule::median}) {
    CombineRule read = r == CombineRule::mean ? CombineRule::median : CombineRule::mean;
    EXPECT_TRUE(rule_of_name(rule_name(r), read));
    EXPECT_EQ(read, r);
  }
  CombineRule kept = CombineRule::product;
  for (const char* word : {"Mean", "", "medians", "mode"}) EXPECT_FALSE(rule_of_name(word, kept));
  EXPECT_EQ(kept, CombineRule::product);
}

// A ramp from 2 to 6 between t = 10 and 16 with a fixed pattern of noise, the slower the
// persistent; times from t0 at uneven steps.
engine::Series ramp_series(float t0, float frequency) {
  engine::Series s;
  for (int i = 0; i < 40; ++i) {
    const float t = t0 + static_cast<float>(i) + 0.3f * static_cast<float>(i % 4);
    const float level = t <= 10.0f ? 2.0f : t >= 16.0f ? 6.0f : 2.0f + 4.0f * (t - 10.0f) / 6.0f;
    s.t.push_back(t);
    s.x.push_back(level + 0.5f * std::sin(frequency * static_cast<float>(i)));
  }
  return s;
}

void expect_same_lag(const Lag& a, const Lag& b) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(AnalysePair, IsEachSidesAnalysisWithItsSeedAndBlockAndTheLagsOfItsResamplesPairByPair) {
  engine::BootstrapRequest boot;
  boot.B = 40;
  boot.intervals = false;
  const engine::Series a = ramp_series(0.0f, 1.3f);
  const engine::Series same_times = ramp_series(0.0f, 0.3f);
  const engine::Series other_times = ramp_series(0.5f, 0.3f);
  for (const bool joint : {true, false}) {
    const engine::Series& b = joint ? same_times : other_times;
    const PairAnalysis r = analyse_pair(a, b, {}, boot);
    EXPECT_EQ(r.joint, joint);
    engine::BootstrapRequest boot_a = boot, boot_b = boot;
    if (joint) {
      const engine::Result fa = engine::analyse(a, {}, boot);
      const engine::Result fb = engine::analyse(b, {}, boot);
      ASSERT_NE(fa.bootstrap->l, fb.bootstrap->l);  // the longer one is taken by both
      boot_a.block = boot_b.block = std::max(fa.bootstrap->l, fb.bootstrap->l);
    } else {
      boot_b.seed = independent_seed(boot.seed);
    }
    const engine::Result ra = engine::analyse(a, {}, boot_a);
    const engine::Result rb = engine::analyse(b, {}, boot_b);
    EXPECT_EQ(r.a.bootstrap->t1, ra.bootstrap->t1);
    EXPECT_EQ(r.a.bootstrap->midpoint, ra.bootstrap->midpoint);
    EXPECT_EQ(r.b.bootstrap->t2, rb.bootstrap->t2);
    EXPECT_EQ(r.b.bootstrap->l, rb.bootstrap->l);
    EXPECT_EQ(r.a.warnings, ra.warnings);
    EXPECT_EQ(r.b.warnings, rb.warnings);
    const engine::Bootstrap& ba = *ra.bootstrap;
    const engine::Bootstrap& bb = *rb.bootstrap;
    expect_same_lag(r.lags.t1, lag_of(ra.fit.fitres.t1, rb.fit.fitres.t1, ba.t1.data(),
                                      bb.t1.data(), boot.B));
    expect_same_lag(r.lags.t2, lag_of(ra.fit.fitres.t2, rb.fit.fitres.t2, ba.t2.data(),
                                      bb.t2.data(), boot.B));
    expect_same_lag(r.lags.midpoint, lag_of(ra.fit.midpoint, rb.fit.midpoint,
                                            ba.midpoint.data(), bb.midpoint.data(), boot.B));
    ASSERT_EQ(r.lags.d_midpoint.size(), 40u);
    for (int k = 0; k < boot.B; ++k) {
      EXPECT_EQ(r.lags.d_t1[k], bb.t1[k] - ba.t1[k]) << k;
      EXPECT_EQ(r.lags.d_midpoint[k], bb.midpoint[k] - ba.midpoint[k]) << k;
    }
  }
}

// A ramp of n points from 0 to 1 between t = 10 and 14 (shift later for B), with a fixed
// pseudo-random noise; the times uneven.
engine::Series ramp_series(int n, float shift, unsigned seed) {
  std::vector<float> t, x;
  unsigned s = seed;
  float time = 0.0f;
  for (int k = 0; k < n; ++k) {
    s = s * 1103515245u + 12345u;
    time += 0.75f + 0.5f * static_cast<float>((s >> 16) % 1000) / 1000.0f;
    const float a = std::clamp((time - 10.0f - shift) / 4.0f, 0.0f, 1.0f);
    s = s * 1103515245u + 12345u;
    t.push_back(time);
    x.push_back(a + 0.3f * (static_cast<float>((s >> 16) % 1000) / 1000.0f - 0.5f));
  }
  return engine::series_from_arrays(t, x);
}

// The distribution of b - a by brute force from two lists of (value, mass): every difference,
// sorted, equal ones merged.
LagDistribution brute_difference(const std::vector<std::pair<double, double>>& a,
                                 const std::vector<std::pair<double, double>>& b) {
  std::map<double, double> m;
  for (const auto& [va, ma] : a)
    for (const auto& [vb, mb] : b)
      if (ma * mb > 0.0) m[vb - va] += ma * mb;
  LagDistribution d;
  for (const auto& [v, mass] : m) d.value.push_back(v), d.mass.push_back(mass);
  return d;
}

TEST(PosteriorLags, AreTheDifferencesOfTheTwoFitsPosteriors) {
  const engine::Series a = ramp_series(28, 0.0f, 7), b = ramp_series(26, 3.0f, 11);
  engine::FitRequest request;
  request.estimator = engine::Estimator::posterior;
  request.posterior_pairs = true;
  const engine::Result ra = engine::analyse_fit(a, request, 1);
  const engine::Result rb = engine::analyse_fit(b, request, 1);
  const EventLags lags = posterior_event_lags(ra, rb);
  ASSERT_TRUE(lags.posterior);
  EXPECT_STREQ(lags.method, kPosteriorDifference);
  EXPECT_TRUE(lags.d_t1.empty());
  struct {
    EventLags lags;
  } r{lags};
  using Law = std::vector<std::pair<double, double>>;
  const auto t1_law = [](const engine::Result& x) {
    Law l;
    for (int i = x.fit.srch_i.i1l; i <= x.fit.srch_i.i1r; ++i)
      l.emplace_back(x.fit.treg[i - 1], x.posterior->summary.t1_mass[i - x.fit.srch_i.i1l]);
    return l;
  };
  const auto mid_law = [](const engine::Result& x) {
    std::map<double, double> m;
    for (const posterior::PairWeight& w : x.posterior->pairs)
      m[0.5 * (double(x.fit.treg[w.i - 1]) + double(x.fit.treg[w.j - 1]))] +=
          std::exp(w.log_probability);
    return Law(m.begin(), m.end());
  };
  const struct {
    const char* what;
    LagDistribution expected;
    const LagDistribution& got;
    const Lag& lag;
  } cases[] = {{"t1", brute_difference(t1_law(ra), t1_law(rb)), r.lags.p_t1, r.lags.t1},
               {"midpoint", brute_difference(mid_law(ra), mid_law(rb)), r.lags.p_midpoint,
                r.lags.midpoint}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.got.value.size(), c.expected.value.size()) << c.what;
    double negative = 0.0, cumulative = 0.0;
    double median = NAN;
    for (std::size_t i = 0; i < c.expected.value.size(); ++i) {
      EXPECT_EQ(c.got.value[i], c.expected.value[i]) << c.what << i;
      EXPECT_NEAR(c.got.mass[i], c.expected.mass[i], 1e-12) << c.what << i;
      if (c.expected.value[i] < 0.0) negative += c.expected.mass[i];
      cumulative += c.expected.mass[i];
      if (std::isnan(median) && cumulative >= 0.5 - 1e-9) median = c.expected.value[i];
    }
    EXPECT_EQ(c.lag.estimate, static_cast<float>(median)) << c.what;
    EXPECT_EQ(c.lag.median, c.lag.estimate) << c.what;
    EXPECT_NEAR(c.lag.p_negative, negative, 1e-12) << c.what;
  }
  // B is 3 later: the lag of t1 lies clearly above 0.
  EXPECT_GT(r.lags.t1.median, 0.0f);
}

TEST(PosteriorLags, OfTheCommandFixTauNarrowByTheSharedNoiseAndNeedNoBootstrap) {
  // Two ramps 1 apart on the same times whose noises have correlation 0.8: B's noise is 0.8 of
  // A's plus 0.6 of a noise of its own, so that most of it cancels in the lag.
  const engine::Series a = ramp_series(60, 0.0f, 21), own = ramp_series(60, 0.0f, 33);
  const auto level = [](float t, float shift) { return std::clamp((t - 10.0f - shift) / 4.0f, 0.0f, 1.0f); };
  engine::Series b = a;
  for (std::size_t k = 0; k < b.x.size(); ++k)
    b.x[k] = level(a.t[k], 1.0f) + 0.8f * (a.x[k] - level(a.t[k], 0.0f)) +
             0.6f * (own.x[k] - level(own.t[k], 0.0f));
  engine::FitRequest request;
  request.estimator = engine::Estimator::posterior;
  engine::BootstrapRequest none;
  none.B = 0;
  const PairAnalysis r = analyse_pair(a, b, request, none);
  ASSERT_TRUE(r.lags.posterior);
  EXPECT_STREQ(r.lags.method, kPosteriorSharedNoise);
  EXPECT_TRUE(r.lags.d_t1.empty());
  EXPECT_FALSE(r.a.bootstrap);
  // The fits keep their own posterior, tau integrated.
  ASSERT_TRUE(r.a.posterior && r.b.posterior);
  EXPECT_TRUE(r.a.posterior->tau.integrate);
  EXPECT_EQ(r.a.posterior->summary.t1.median,
            engine::analyse_fit(a, request, 1).posterior->summary.t1.median);
  EXPECT_GT(r.lags.cross_correlation, 0.5);
  EXPECT_LT(r.lags.scale_midpoint, 0.9);
  // The lag: the difference of the fixed-tau posteriors, its spread about the median scaled.
  engine::Result fa = r.a, fb = r.b;
  fa.posterior = fixed_tau_posterior(fa.fit, lag_noise(fa.fit).tau);
  fb.posterior = fixed_tau_posterior(fb.fit, lag_noise(fb.fit).tau);
  EXPECT_EQ(r.lags.tau_a, lag_noise(fa.fit).tau);
  EXPECT_FALSE(fa.posterior->tau.integrate);
  const EventLags apart = posterior_event_lags(fa, fb);
  const struct {
    const LagDistribution &got, &independent;
    double scale;
  } cases[] = {{r.lags.p_t1, apart.p_t1, r.lags.scale_t1},
               {r.lags.p_t2, apart.p_t2, r.lags.scale_t2},
               {r.lags.p_midpoint, apart.p_midpoint, r.lags.scale_midpoint}};
  for (const auto& c : cases) {
    const LagDistribution want = scaled_about_median(c.independent, c.scale);
    EXPECT_EQ(c.got.value, want.value);
    EXPECT_EQ(c.got.mass, want.mass);
  }
  EXPECT_EQ(r.lags.midpoint.median, apart.midpoint.median);
  EXPECT_LT(r.lags.midpoint.p95 - r.lags.midpoint.p5, apart.midpoint.p95 - apart.midpoint.p5);
  // With a bootstrap the posterior lags keep their bits and the resampled lags come beside.
  engine::BootstrapRequest some;
  some.B = 10;
  some.intervals = false;
  const PairAnalysis s = analyse_pair(a, b, request, some);
  EXPECT_EQ(s.lags.d_t1.size(), 10u);
  EXPECT_EQ(std::memcmp(&s.lags.t1, &r.lags.t1, sizeof(Lag)), 0);
  EXPECT_EQ(std::memcmp(&s.lags.midpoint, &r.lags.midpoint, sizeof(Lag)), 0);
}

TEST(Combine, ThePosteriorRulesTakeTheEventsDistributions) {
  // t1 lags -2 or 0 (1/2 each) and 0, 2, 4 (1/4, 1/2, 1/4). The mean of one draw each, by hand:
  // -1 (1/8), 0 (3/8), 1 (3/8), 2 (1/8); cumulative 1/8, 1/2, 7/8, 1; the grid step 2 (the
  // smallest spacing).
  EventLags e1, e2;
  e1.posterior = e2.posterior = true;
  e1.p_t1 = {{-2.0, 0.0}, {0.5, 0.5}};
  e2.p_t1 = {{0.0, 2.0, 4.0}, {0.25, 0.5, 0.25}};
  // t2 off a common grid: 0 or 0.5 and 0 or 3, the step 0.5; mean 0, 0.25, 1.5, 1.75 at 1/4.
  e1.p_t2 = {{0.0, 0.5}, {0.5, 0.5}};
  e2.p_t2 = {{0.0, 3.0}, {0.5, 0.5}};
  for (EventLags* e : {&e1, &e2}) {
    e->p_midpoint = e->p_t1;
    e->t1 = lag_of_distribution(e->p_t1);
    e->t2 = lag_of_distribution(e->p_t2);
    e->midpoint = e->t1;
  }
  EXPECT_EQ(e1.t1.median, -2.0f);
  EXPECT_EQ(e2.t1.median, 2.0f);
  const CombinedLags m = combine({e1, e2}, CombineRule::mean);
  EXPECT_TRUE(m.posterior);
  EXPECT_EQ(m.step_t1, 2.0);
  EXPECT_EQ(m.step_t2, 0.5);
  EXPECT_EQ(m.t1.median, 0.0f);
  EXPECT_EQ(m.t1.p5, -1.0f);
  EXPECT_EQ(m.t1.p95, 2.0f);
  EXPECT_DOUBLE_EQ(m.t1.p_negative, 0.125);
  EXPECT_EQ(m.t2.median, 0.25f);
  EXPECT_EQ(m.t2.p97_5, 1.75f);
  // The median of two draws is their mean: the Monte Carlo of the median rule approaches the
  // distribution above; its estimate is the median of the medians -2 and 2.
  const CombinedLags d = combine({e1, e2}, CombineRule::median, 12345.0);
  EXPECT_EQ(d.t1.estimate, 0.0f);
  EXPECT_EQ(d.t1.p5, -1.0f);
  EXPECT_EQ(d.t1.p95, 2.0f);
  EXPECT_NEAR(d.t1.p_negative, 0.125, 0.005);  // binomial sd 0.001 at 100 000 draws
  const CombinedLags again = combine({e1, e2}, CombineRule::median, 12345.0);
  EXPECT_EQ(again.t1.p_negative, d.t1.p_negative);
  EXPECT_NE(combine({e1, e2}, CombineRule::median, 999.0).t1.p_negative, d.t1.p_negative);
  // The product: that of the two weighted kernel densities, through product_of_densities.
  const CombinedLags p = combine({e1, e2}, CombineRule::product);
  const DistributionSummary q =
      summarise(product_of_densities(std::vector<LagDistribution>{e1.p_t1, e2.p_t1},
                                     kProductGridPoints));
  EXPECT_EQ(p.t1.median, static_cast<float>(q.median));
  EXPECT_EQ(p.t1.p95, static_cast<float>(q.p95));
  EXPECT_EQ(p.t1.estimate, p.t1.median);
}

TEST(IndependentSeed, IsTheGeneratorStateTwoToTheThirtyStepsOnAndAValidSeed) {
  for (const double seed : {1.0, kBootstrapSeed, 2147483646.0}) {
    Ran7no gen{seed};
    ran7_jump(gen, 1LL << 29);
    ran7_jump(gen, 1LL << 29);
    const double s = independent_seed(seed);
    EXPECT_EQ(s, gen.state);
    EXPECT_NE(s, seed);
    EXPECT_GE(s, 1.0);
    EXPECT_LE(s, 2147483646.0);
  }
}

TEST(SameTimes, AskForEqualCountsAndEqualBits) {
  engine::Fit a, b;
  a.treg = {1.0f, 2.0f, 3.0f};
  b.treg = a.treg;
  EXPECT_TRUE(same_times(a, b));
  b.treg[2] = 3.0000002f;
  EXPECT_FALSE(same_times(a, b));
  b.treg = {1.0f, 2.0f};
  EXPECT_FALSE(same_times(a, b));
}

}  // namespace
}  // namespace brelvan::events
