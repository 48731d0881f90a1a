#include "events/ensemble_lag.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/error.h"

namespace brelvan::events {
namespace {

// Two proxies of one core on depth 0..119 cm: A rising from 0 to 1, B falling from 1 to 0, both
// between 50 and 60 cm (plus shift for B), each with a fixed wiggle of its own as noise.
engine::Series proxy(bool rising, float shift, const char* path) {
  engine::Series s;
  s.path = path;
  for (int i = 0; i < 120; ++i) {
    const float d = static_cast<float>(i);
    const float lo = 50.0f + shift, hi = 60.0f + shift;
    const float level = d < lo ? 0.0f : d > hi ? 1.0f : (d - lo) / (hi - lo);
    const double wiggle = rising ? std::sin(1.7 * i) * std::cos(0.3 * i)
                                 : std::cos(2.3 * i) * std::sin(0.7 * i + 1.0);
    s.t.push_back(d);
    s.x.push_back((rising ? level : 1.0f - level) + 0.12f * static_cast<float>(wiggle));
  }
  return s;
}

// Members on depths 0..120 every 10 cm, each 10 cm taking 100 years times a factor of its own
// between about 0.6 and 1.6: the ages at 50 cm spread over some 250 years across members, while
// the spans of a few centimetres differ little.
ages::AgeEnsemble ensemble(int members) {
  ages::AgeEnsemble e;
  e.path = "ens.csv";
  for (int j = 0; j <= 12; ++j) e.depth.push_back(10.0 * j);
  for (int k = 0; k < members; ++k) {
    std::vector<double> a{0.0};
    for (int j = 1; j <= 12; ++j)
      a.push_back(a.back() + 100.0 * std::exp(0.45 * std::sin(1.3 * j * (k + 1) + 0.7 * k)));
    e.members.push_back(a);
    e.names.push_back("m" + std::to_string(k + 1));
  }
  return e;
}

engine::BootstrapRequest boot(int B, int threads) {
  engine::BootstrapRequest b;
  b.B = B;
  b.threads = threads;
  b.intervals = false;
  return b;
}

float width(const Lag& l) { return l.p97_5 - l.p2_5; }

TEST(PairEnsemble, ProxiesChangingAtOneDepthHaveALagWhoseAgesIntervalIsFarNarrowerThanEachOnsets) {
  const ages::AgeEnsemble e = ensemble(30);
  const engine::Series a = proxy(true, 0.0f, "a.csv"), b = proxy(false, 0.0f, "b.csv");
  const EnsembleLags r = analyse_pair_ensemble(a, b, e, engine::FitRequest{}, boot(90, 3));
  ASSERT_EQ(r.members_used, 30);
  ASSERT_EQ(r.resamples, 90);
  ASSERT_EQ(r.d_t1.size(), 90u);

  // Each member's lag is B's fit minus A's on that member's ages: their spread is the ages
  // interval, to the bit.
  std::vector<float> fa, fb;
  for (int k = 0; k < 30; ++k) {
    const auto on = [&](const engine::Series& s) {
      return engine::analyse_fit(engine::series_on_ages(s, e.depth, e.members[k], true),
                                 engine::FitRequest{}, 1)
          .fit.fitres.t1;
    };
    fa.push_back(on(a));
    fb.push_back(on(b));
  }
  const Lag members = lag_of(0.0f, 0.0f, fa.data(), fb.data(), 30);
  EXPECT_EQ(r.ages[0].p2_5, members.p2_5);
  EXPECT_EQ(r.ages[0].p97_5, members.p97_5);
  EXPECT_EQ(r.ages[0].p5, members.p5);

  // The onsets move with the age scale by hundreds of years; their lag hardly does.
  const double onset_a = r.a.ages[0].upper - r.a.ages[0].lower;
  const double onset_b = r.b.ages[0].upper - r.b.ages[0].lower;
  EXPECT_GT(onset_a, 150.0);
  EXPECT_GT(onset_b, 150.0);
  EXPECT_LT(width(r.ages[0]), 0.1 * std::min(onset_a, onset_b));
  EXPECT_LT(width(r.total[0]), 0.5 * (r.a.total[0].upper - r.a.total[0].lower));
  // The pooled lags are those of the pooled resamples, and the fit interval the median scale's.
  EXPECT_EQ(r.d_t1[7], r.b.t1[7] - r.a.t1[7]);
  EXPECT_EQ(r.fit[0].p2_5, r.median.lags.t1.p2_5);
  EXPECT_EQ(r.total[0].estimate, r.median.lags.t1.estimate);
  EXPECT_LE(r.total[0].p2_5, r.total[0].p5);
  EXPECT_LE(r.total[0].p95, r.total[0].p97_5);
}

TEST(PairEnsemble, GivesTheSameBitsOnAnyNumberOfThreadsAndTellsItsMembers) {
  const ages::AgeEnsemble e = ensemble(7);
  const engine::Series a = proxy(true, 0.0f, "a.csv"), b = proxy(false, 2.0f, "b.csv");
  std::vector<std::pair<int, int>> told;
  engine::BootstrapRequest four = boot(25, 4);
  four.members_progress = [&](int done, int total) { told.emplace_back(done, total); };
  const EnsembleLags one = analyse_pair_ensemble(a, b, e, engine::FitRequest{}, boot(25, 1));
  const EnsembleLags many = analyse_pair_ensemble(a, b, e, engine::FitRequest{}, four);
  EXPECT_EQ(one.d_t1, many.d_t1);
  EXPECT_EQ(one.d_midpoint, many.d_midpoint);
  EXPECT_EQ(one.a.t2, many.a.t2);
  EXPECT_EQ(one.total[1].p97_5, many.total[1].p97_5);
  EXPECT_EQ(one.ages[2].p2_5, many.ages[2].p2_5);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(14, 14));
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].first, told[i - 1].first);
}

TEST(PairEnsemble, AMemberEitherSideCannotFitIsLeftOutOfBothAndRefusalsNameTheCause) {
  ages::AgeEnsemble e = ensemble(5);
  // Member 3 puts the whole core near 5000 years, outside the interval of age fitted.
  for (double& v : e.members[2]) v = 5000.0 + v / 1000.0;
  engine::FitRequest request;
  request.interval = engine::Bounds{300.0f, 900.0f};
  const engine::Series a = proxy(true, 0.0f, "a.csv"), b = proxy(false, 0.0f, "b.csv");
  const EnsembleLags r = analyse_pair_ensemble(a, b, e, request, boot(20, 2));
  EXPECT_EQ(r.members_used, 4);
  EXPECT_EQ(r.a.failed, 1);
  EXPECT_EQ(r.b.failed, 1);
  EXPECT_EQ(r.resamples, 20);

  const auto refusal = [&](engine::FitRequest q, engine::BootstrapRequest p,
                           const engine::Series& s) {
    try {
      analyse_pair_ensemble(a, s, e, q, p);
    } catch (const FatalError& x) {
      return std::string(x.what());
    }
    return std::string();
  };
  engine::FitRequest posterior;
  posterior.estimator = engine::Estimator::posterior;
  engine::Series deep = b;
  deep.t.back() = 130.0f;
  EXPECT_NE(refusal({}, boot(4, 1), b).find("fewer than the 5 members"), std::string::npos);
  EXPECT_NE(refusal(posterior, boot(20, 1), b).find("--estimator lsq"), std::string::npos);
  EXPECT_NE(refusal({}, boot(20, 1), deep).find("b.csv: the depth 130 lies outside"),
            std::string::npos);
}

TEST(SharedCountingError, DrawsOnTheAgesOfBothSeriesAndRefusesTwoErrorsAtOneAge) {
  engine::Series a, ea, b, eb;
  a.path = "a.csv";
  b.path = "b.csv";
  for (int i = 0; i < 6; ++i) {
    a.t.push_back(100.0f * i);
    a.x.push_back(0.0f);
    ea.t.push_back(100.0f * i);
    ea.x.push_back(5.0f * i);
    b.t.push_back(100.0f * i + 50.0f);
    b.x.push_back(0.0f);
    eb.t.push_back(100.0f * i + 50.0f);
    eb.x.push_back(5.0f * i + 2.5f);
  }
  // An age of both with the same error is one sample of the union.
  b.t[0] = eb.t[0] = 100.0f;
  eb.x[0] = 5.0f;
  const ages::AgeEnsemble e = shared_counting_error_ensemble(a, ea, b, eb, 40, 17.0);
  ASSERT_EQ(e.depth.size(), 11u);
  EXPECT_TRUE(std::is_sorted(e.depth.begin(), e.depth.end()));
  EXPECT_EQ(e.central, e.depth);
  EXPECT_EQ(e.members.size(), 40u);
  eb.x[0] = 6.0f;
  try {
    shared_counting_error_ensemble(a, ea, b, eb, 40, 17.0);
    ADD_FAILURE() << "two errors at one age were taken";
  } catch (const FatalError& x) {
    EXPECT_NE(std::string(x.what()).find("the age 100 has the error 5 in a.csv and 6"),
              std::string::npos)
        << x.what();
  }
}

}  // namespace
}  // namespace brelvan::events
