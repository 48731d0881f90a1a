/*
 * Runs the ensemble analysis end to end on small synthetic series without random input, so exact
 * comparisons are possible. Expected values mostly come from fitting or analysing the same series
 * directly on one member's age scale, not from stored numbers. The helpers on_depth, ensemble and
 * boot supply the series, the age scales and the bootstrap settings for the AnalyseEnsemble tests.
 * The last test builds its ensemble from counting errors and passes it through the same analysis.
 * Refusals are checked by a fragment of the message and by the series path at its start.
 */
#include "engine/ensemble.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "console/error.h"

namespace brelvan::engine {
namespace {

// A ramp on depth 0..59 cm from 0 to 1 between 25 and 35 cm, with a fixed wiggle as noise.
Series on_depth() {
  Series s;
  s.path = "core.csv";
  for (int i = 0; i < 60; ++i) {
    const float d = static_cast<float>(i);
    // Both ends belong to the ramp: 25 cm gives 0, 30 cm gives 0.5 and 35 cm gives 1.
    const float level = d < 25.0f ? 0.0f : d > 35.0f ? 1.0f : (d - 25.0f) / 10.0f;
    s.t.push_back(d);
    s.x.push_back(level + 0.15f * static_cast<float>(std::sin(1.7 * i) * std::cos(0.3 * i)));
  }
  return s;
}

// Members on depths 0..60 every 5 cm, each at 10 years per cm from its own start, with a rate
// that changes by member below 30 cm.
ages::AgeEnsemble ensemble(int members, bool increase = true) {
  ages::AgeEnsemble e;
  e.path = "ens.csv";
  for (int i = 0; i <= 12; ++i) e.depth.push_back(5.0 * i);
  for (int k = 0; k < members; ++k) {
    std::vector<double> a;
    for (const double d : e.depth) {
      // Below 30 cm the rate is 10 + 1.5 * (k - 2) years per cm: 7 for k = 0, 10 for k = 2 and 13
      // for k = 4. It stays positive for every k, so each scale is strictly monotonic. At 60 cm, k
      // = 0 reaches 610 and k = 4 reaches 818.
      const double age = 100.0 + 7.0 * k + 10.0 * d + (d > 30.0 ? (k - 2) * 1.5 * (d - 30.0) : 0.0);
      a.push_back(increase ? age : 5000.0 - age);
    }
    e.members.push_back(a);
    e.names.push_back("m" + std::to_string(k + 1));
  }
  e.ages_increase = increase;
  return e;
}

BootstrapRequest boot(int B, int threads) {
  BootstrapRequest b;
  b.B = B;
  b.threads = threads;
  // Without calibrated intervals the summary falls back to the bootstrap's percentiles, which the
  // fit_method check in a later test relies on.
  b.intervals = false;
  return b;
}

TEST(AnalyseEnsemble, GivesTheSameBitsOnAnyNumberOfThreads) {
  const ages::AgeEnsemble e = ensemble(5);
  // 23 resamples do not divide evenly among 5 members, so the shares differ in size and a wrong
  // offset would show. The comparisons are exact, and since NaN equals nothing, the compared
  // bounds must also be determined.
  const EnsembleResult one = analyse_ensemble(on_depth(), e, FitRequest{}, boot(23, 1));
  const EnsembleResult four = analyse_ensemble(on_depth(), e, FitRequest{}, boot(23, 4));
  EXPECT_EQ(one.t1, four.t1);
  EXPECT_EQ(one.t2, four.t2);
  EXPECT_EQ(one.midpoint, four.midpoint);
  ASSERT_EQ(one.t1.size(), 23u);  // B in total
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(one.total[i].lower, four.total[i].lower);
    EXPECT_EQ(one.ages[i].upper, four.ages[i].upper);
  }
  EXPECT_EQ(one.median.bootstrap->t1, four.median.bootstrap->t1);
}

TEST(AnalyseEnsemble, EachMemberIsTheFitOfTheSeriesOnItsAgesAndTheIntervalsNestAsTheyShould) {
  const ages::AgeEnsemble e = ensemble(5);
  const EnsembleResult r = analyse_ensemble(on_depth(), e, FitRequest{}, boot(200, 2));
  // Asserted, not just expected, because the loop below indexes member_fits up to 4.
  ASSERT_EQ(r.members_used, 5);
  std::vector<float> t1;
  for (int k = 0; k < 5; ++k) {
    const Fit f = fit(series_on_ages(on_depth(), e.depth, e.members[k], true), FitRequest{});
    EXPECT_EQ(r.member_fits[k].t1, f.fitres.t1) << k;
    EXPECT_EQ(r.member_fits[k].t2, f.fitres.t2) << k;
    t1.push_back(f.fitres.t1);
  }
  // The members' t1 spread over years (7 years apart and more): the ages interval spans them.
  std::sort(t1.begin(), t1.end());
  EXPECT_EQ(r.ages[0].lower, percentile(t1.data(), 5, 0.025));
  // Down to 30 cm the first and last members lie 4 * 7 = 28 years apart, and the limit of 20 sits
  // below that.
  EXPECT_GT(r.ages[0].upper - r.ages[0].lower, 20.0);
  // The median age scale is member 3 here (ages ordered by member above 30 cm and below).
  EXPECT_EQ(r.median.series.t, series_on_ages(on_depth(), e.depth, e.members[2], true).t);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_LE(r.total[i].lower, r.total[i].upper);
    // The total interval need not contain both others. On each side it must only reach at least as
    // far as the one of the two that reaches less far.
    EXPECT_LE(r.total[i].lower, std::max(r.fit[i].lower, r.ages[i].lower)) << i;
    EXPECT_GE(r.total[i].upper, std::min(r.fit[i].upper, r.ages[i].upper)) << i;
  }
  EXPECT_EQ(r.fit_method, "bootstrap-percentile");
  EXPECT_EQ(r.fit[0].lower, r.median.bootstrap->summary.t1.p2_5);
}

TEST(AnalyseEnsemble, IdenticalMembersLeaveNoAgeSpreadAndTheMedianIsThatMember) {
  ages::AgeEnsemble e = ensemble(1);
  e.members.assign(4, e.members.front());
  // 40 resamples over 4 members make 10 each, so the slices compared at the end, 0 to 9 and 10 to
  // 19, belong to the first and second member.
  const EnsembleResult r = analyse_ensemble(on_depth(), e, FitRequest{}, boot(40, 2));
  const Result alone =
      analyse(series_on_ages(on_depth(), e.depth, e.members[0], true), FitRequest{}, boot(40, 2));
  // Four equal point estimates have the same value at every percentile, so the interval shrinks to
  // the single fit's t1.
  EXPECT_EQ(r.ages[0].lower, r.ages[0].upper);
  EXPECT_EQ(r.ages[0].lower, alone.fit.fitres.t1);
  EXPECT_EQ(r.median.bootstrap->t1, alone.bootstrap->t1);
  // Members draw their resamples apart: four identical members do not repeat each other.
  EXPECT_NE(std::vector<float>(r.t1.begin(), r.t1.begin() + 10),
            std::vector<float>(r.t1.begin() + 10, r.t1.begin() + 20));
}

TEST(AnalyseEnsemble, AgesFallingWithDepthPutTheSeriesInIncreasingAge) {
  const EnsembleResult r =
      analyse_ensemble(on_depth(), ensemble(3, false), FitRequest{}, boot(30, 2));
  EXPECT_TRUE(std::is_sorted(r.median.series.t.begin(), r.median.series.t.end()));
  // The values are reversed with the times: the youngest age carries the deepest value.
  EXPECT_EQ(r.median.series.x.front(), on_depth().x.back());
  // The values rise with depth, so once the series is turned to increasing age the ramp falls and
  // its first level is the higher one.
  EXPECT_GT(r.median.fit.fitres.x1, r.median.fit.fitres.x2);
}

TEST(AnalyseEnsemble, AMemberThatCannotBeFittedIsCountedAndTheOthersGoOn) {
  // An interval in age that member 5 (the oldest start) leaves with too few points.
  ages::AgeEnsemble e = ensemble(4);
  // The fourth member starts at 100 + 3 * 7 = 121, so adding 380 makes the copy start at 501, past
  // the interval's upper end of 500. None of its points is left to fit.
  std::vector<double> late = e.members.back();
  for (double& a : late) a += 380.0;
  e.members.push_back(late);
  FitRequest request;
  // The interval still holds the whole ramp for the other members. The fourth reaches 421 at 30 cm
  // and then gains 11.5 years per cm, so its age is 478.5 at the ramp's end at 35 cm.
  request.interval = Bounds{100.0f, 500.0f};
  const EnsembleResult r = analyse_ensemble(on_depth(), e, request, boot(50, 2));
  EXPECT_EQ(r.members_used, 4);
  EXPECT_EQ(r.failed, 1);
  EXPECT_NE(r.first_failure.find("core.csv"), std::string::npos) << r.first_failure;
  EXPECT_EQ(r.t1.size(), 50u);  // the resamples are shared among the members fitted
}

TEST(AnalyseEnsemble, RefusesWhatItCannotPoolNamingTheCause) {
  const ages::AgeEnsemble e = ensemble(5);
  Series deep = on_depth();
  // Half a centimetre below the ensemble's deepest depth of 60. The value is exact in a float, so
  // the message shows it as 60.5.
  deep.t.back() = 60.5f;
  FitRequest posterior;
  posterior.estimator = Estimator::posterior;
  struct Case {
    Series s;
    FitRequest request;
    int B;
    const char* said;
  };
  const Case cases[] = {
      {deep, {}, 50, "the depth 60.5 lies outside the age ensemble's depths 0 to 60"},
      {on_depth(), {}, 4, "4 resamples are fewer than the 5 members"},
      {on_depth(), posterior, 50, "needs --estimator lsq"},
  };
  for (const Case& c : cases) {
    try {
      analyse_ensemble(c.s, e, c.request, boot(c.B, 1));
      ADD_FAILURE() << "accepted: " << c.said;
    } catch (const FatalError& err) {
      EXPECT_NE(std::string(err.what()).find(c.said), std::string::npos) << err.what();
      // rfind with position 0 can match only at the very start, so this checks that the message
      // begins with the series path.
      EXPECT_EQ(std::string(err.what()).rfind("core.csv: ", 0), 0u) << err.what();
    }
  }
}

}  // namespace
}  // namespace brelvan::engine

namespace brelvan::engine {
namespace {

TEST(CountingErrorEnsemble, IsCentredOnTheCountedAgesAndRefusesErrorsItCannotPlace) {
  Series s;
  s.path = "ice.csv";
  for (int i = 0; i < 40; ++i) {
    // Ages run from 100 to 490 in steps of 10, and the values jump from 0 to 1 between the samples
    // at 290 and 300.
    s.t.push_back(100.0f + 10.0f * static_cast<float>(i));
    s.x.push_back((i < 20 ? 0.0f : 1.0f) + 0.1f * static_cast<float>((i * 7) % 5 - 2));
  }
  Series err = s;
  // An error of 1 % of the age: 1 year at 100 and 4.9 at 490, against a spacing of 10 years.
  for (std::size_t i = 0; i < err.x.size(); ++i) err.x[i] = 0.01f * s.t[i];
  const ages::AgeEnsemble e = counting_error_ensemble(s, err, 9, 3.0);
  EXPECT_EQ(e.members.size(), 9u);
  EXPECT_EQ(e.central, e.depth);
  const EnsembleResult r = analyse_ensemble(s, e, FitRequest{}, boot(18, 2));
  EXPECT_EQ(r.median.series.t, s.t);  // the fit interval is on the counted scale itself

  Series shifted = err, tied = s, negative = err;
  shifted.t[5] += 1.0f;
  // Sample 5 has age 150, so the tie is reported at 150. Sample 3, given the negative error below,
  // has age 130.
  tied.t[6] = tied.t[5];
  negative.x[3] = -1.0f;
  struct Case {
    const Series& series;
    const Series& errors;
    const char* said;
  };
  // The errors need the same tied times. With err's own times the check for matching lines would
  // refuse first and the tie would not be reached.
  Series tied_err = err;
  tied_err.t = tied.t;
  const Case cases[] = {
      {s, shifted, "the age errors are not given on the same lines"},
      {tied, tied_err, "the ages 150 of two neighbouring samples are equal"},
      {s, negative, "the age error -1 at age 130 is below 0"},
  };
  for (const Case& c : cases) {
    try {
      counting_error_ensemble(c.series, c.errors, 5, 1.0);
      ADD_FAILURE() << "accepted: " << c.said;
    } catch (const FatalError& x) {
      EXPECT_NE(std::string(x.what()).find(c.said), std::string::npos) << x.what();
      EXPECT_EQ(std::string(x.what()).rfind("ice.csv: ", 0), 0u) << x.what();
    }
  }
}

}  // namespace
}  // namespace brelvan::engine
