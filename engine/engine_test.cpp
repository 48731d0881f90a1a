/*
 * Checks the engine's path from a series to a result: fit finds the change points, diagnose
 * measures the residuals, bootstrap resamples the fit, and analyse chains these steps and adds
 * intervals, warnings and, on request, a posterior. Small synthetic series with known changes feed
 * most tests; one test loads recorded data. A recurring method is to get one answer by two routes,
 * such as one call and two steps, one thread and four, or file and memory, and to demand the same
 * bits. Refusals are checked through FatalError and parts of its message. Seeds are fixed, so a
 * run can be repeated, and each test builds its own inputs.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrap/bootstrap.h"
#include "console/error.h"
#include "console/format.h"
#include "tests/support/near.h"
#include "tests/support/tempdir.h"

namespace brelvan::engine {
namespace {

using testing::near;

// A ramp from 2 (up to t = 10) to 6 (from t = 16 on) with a fixed pattern of noise, at uneven
// times.
Series ramp_series(int n = 40) {
  Series s;
  s.path = "ramp";
  for (int i = 0; i < n; ++i) {
    // The times rise strictly but unevenly: 0, 1.3, 2.6, 3.9, 4, 5.3 and so on, in steps of 1.3
    // and 0.1. With 40 points the last is 39.9. Other tests rely on these exact times, for
    // instance s.t[5] = 5.3 and s.t[9] = 9.3.
    const float t = static_cast<float>(i) + 0.3f * static_cast<float>(i % 4);
    const float level = t <= 10.0f ? 2.0f : t >= 16.0f ? 6.0f : 2.0f + 4.0f * (t - 10.0f) / 6.0f;
    s.t.push_back(t);
    s.x.push_back(level + 0.5f * std::sin(1.3f * static_cast<float>(i)));
  }
  return s;
}

// Stricter than == in one way and looser in another: 0 and -0 differ here, while two not-a-number
// values with the same bit pattern agree.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares the four fitted parameters and both sums of squares. The sums matter because two fits
// could land on the same change points and still weight the data differently.
void expect_same_fit(const Fit& a, const Fit& b) {
  EXPECT_TRUE(same_bits(a.fitres.t1, b.fitres.t1));
  EXPECT_TRUE(same_bits(a.fitres.x1, b.fitres.x1));
  EXPECT_TRUE(same_bits(a.fitres.t2, b.fitres.t2));
  EXPECT_TRUE(same_bits(a.fitres.x2, b.fitres.x2));
  EXPECT_TRUE(same_bits(a.sumsqu.ssqwn, b.sumsqu.ssqwn));
  EXPECT_TRUE(same_bits(a.sumsqu.ssqwns, b.sumsqu.ssqwns));
}

TEST(EngineFit, TheAutomaticDeviationIsTheConstantThatGivesTheResidualsUnitSpread) {
  const Series s = ramp_series();
  FitRequest automatic;
  const Fit a = fit(s, automatic);
  EXPECT_EQ(a.noise_kind, NoiseKind::automatic);
  // A prescription always carries two deviations, so a constant one shows as s1 equal to s2. The
  // noise pattern of this series has the same size on both sides of the ramp, which leaves no
  // reason for two values.
  EXPECT_EQ(a.stdpar.s1, a.stdpar.s2);
  EXPECT_TRUE(near(diagnose(a).residu.rstd, 1.0, testing::kFloatRel));
  // The same bits as a constant prescription of that value, as a dialogue typing it would get.
  FitRequest constant;
  constant.noise = Noise{NoiseKind::constant, a.stdpar.s1, {}};
  expect_same_fit(a, fit(s, constant));
  // The true change points are 10 and 16. The limits leave two time units for the shift that the
  // noise can cause.
  EXPECT_GT(a.fitres.t1, 8.0f);
  EXPECT_LT(a.fitres.t2, 18.0f);
}

// 500 uneven times, the ramp 0 -> 1 from 0.4 to 0.6 of the span, white noise of sd 0.3 before
// it and `factor` times that after it (linear between).
Series spread_series(double factor, std::uint64_t seed) {
  // The generator's output for a given seed is fixed by the C++ standard, but that of the normal
  // and uniform distributions is left to each standard library. The numbers drawn can therefore
  // differ between platforms, and checks on this series need tolerances.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> gap(0.5, 1.5);
  Series s;
  double t = 0.0;
  // The sum is kept in double and rounded only when stored, so rounding errors do not build up
  // over the 500 steps. The loop must finish before a and b are set, because both are fractions of
  // the final time.
  for (int i = 0; i < 500; ++i) s.t.push_back(static_cast<float>(t += gap(rng)));
  const double a = 0.4 * t, b = 0.6 * t;
  for (const float ti : s.t) {
    // u is both the ramp's level and the weight between the two deviations. With factor 1.5 and u
    // = 0.5 the noise has deviation 0.3 * (1 + 0.5 * 0.5) = 0.375, and at u = 1 it is 0.45.
    const double u = ti <= a ? 0.0 : ti >= b ? 1.0 : (ti - a) / (b - a);
    s.x.push_back(static_cast<float>(u + 0.3 * (1.0 + (factor - 1.0) * u) * z(rng)));
  }
  return s;
}

TEST(EngineFit, ASpreadThatDiffersAcrossTheRampGetsARampFromTheTwoSidesAndOneSpreadKeepsOne) {
  struct Row {
    double factor;
    bool ramp;
  };
  for (const Row row : {Row{1.5, true}, Row{1.0, false}}) {
    const Series s = spread_series(row.factor, 7);
    const Fit a = fit(s, FitRequest{});
    EXPECT_EQ(a.noise_kind, NoiseKind::automatic);
    EXPECT_EQ(a.sd_ramp_found, row.ramp) << row.factor << " z " << a.spread.z;
    // About 200 points are expected on each side, since the ramp takes the middle fifth of the
    // span. More than 150 means that the spread test had nearly all of them to work with.
    EXPECT_GT(a.spread.before, 150);
    EXPECT_GT(a.spread.after, 150);
    BootstrapRequest none;
    // With B at 0 no bootstrap is run, so the warnings looked at below come from the fit alone.
    none.B = 0;
    const Result r = analyse(s, FitRequest{}, none);
    const bool noted = std::any_of(r.warnings.begin(), r.warnings.end(), [&](const std::string& w) {
      return w.find("standard deviation as a ramp, s1 = " + shortest(a.stdpar.s1) + " up to t1s") !=
             std::string::npos;
    });
    EXPECT_EQ(noted, row.ramp);
    // The fit reported is the one made with the prescription reported.
    FitRequest given;
    // The found prescription is handed back as if a user had given it. The ramp form carries its
    // values in stdpar and leaves the single deviation at 0; the constant form does the reverse.
    given.noise = row.ramp ? Noise{NoiseKind::ramp, 0.0f, a.stdpar}
                           : Noise{NoiseKind::constant, a.stdpar.s1, {}};
    expect_same_fit(a, fit(s, given));
    if (!row.ramp) {
      EXPECT_EQ(a.stdpar.s1, a.stdpar.s2);
      continue;
    }
    // Both tolerances are a tenth of the true value. The relative standard error of a deviation
    // from n normal values is about 1 / sqrt(2n), so some 200 points give 5 %, and the margin is
    // about two standard errors.
    EXPECT_NEAR(a.stdpar.s1, 0.3, 0.03);
    EXPECT_NEAR(a.stdpar.s2, 0.45, 0.045);
    // The prescription's change points are the constant fit's, which sit near the truth.
    EXPECT_LT(a.stdpar.t1s, a.stdpar.t2s);
    // The span is about 500, so 25 is a quarter of the true ramp's length of about 100.
    EXPECT_NEAR(a.stdpar.t1s, 0.4 * s.t.back(), 25.0);
    EXPECT_NEAR(a.stdpar.t2s, 0.6 * s.t.back(), 25.0);
  }
}

TEST(EngineFit, BoundsBeyondTheSeriesAreItsEndsAndARangeOfOneValueFixesTheChangePoint) {
  const Series s = ramp_series();
  FitRequest r;
  r.noise = Noise{NoiseKind::constant, 0.5f, {}};
  r.interval = Bounds{-100.0f, 1e9f};
  // Bounds include their ends, so a range from 5.3 to 5.3 still holds one point.
  r.t1 = Bounds{s.t[5], s.t[5]};
  const Fit f = fit(s, r);
  EXPECT_EQ(f.fitreg.tleft, s.t.front());
  EXPECT_EQ(f.fitreg.tright, s.t.back());
  EXPECT_EQ(f.nreg, 40);
  // The search indices count from 1, whereas s.t counts from 0: s.t[5] is point 6.
  EXPECT_EQ(f.srch_i.i1l, 6);
  EXPECT_EQ(f.srch_i.i1r, 6);
  EXPECT_EQ(f.fitres.t1, s.t[5]);
  EXPECT_TRUE(f.t1_on_bound);
  // With no bounds given for t2 its range stays whole, even where it lies left of the fixed t1.
  // That the first index must be below the second is settled for each pair, not by trimming the
  // range.
  EXPECT_EQ(f.srch_i.i2l, 1);
  EXPECT_EQ(f.srch_i.i2r, 40);
}

TEST(EngineFit, ChoicesThatCannotBeUsedAreRefusedWithTheirReason) {
  const Series s = ramp_series();
  struct Case {
    const char* what;
    FitRequest request;
    const char* message;
  };
  FitRequest few, no_pair, zero_sd, reversed_ramp, nan_sd;
  // The times up to 3 are 0, 1.3 and 2.6, one point short of the minimum of four.
  few.interval = Bounds{0.0f, 3.0f};
  // Both change points are confined to the single time 9.3, and a pair needs two different points,
  // the first before the second.
  no_pair.t1 = Bounds{s.t[9], s.t[9]};
  no_pair.t2 = Bounds{s.t[9], s.t[9]};
  zero_sd.noise = Noise{NoiseKind::constant, 0.0f, {}};
  // Not-a-number needs its own case because each ordered comparison with it is false: a test
  // written as "sd <= 0" would let it through. The expected text leaves the value out.
  nan_sd.noise = Noise{NoiseKind::constant, std::nanf(""), {}};
  reversed_ramp.noise = Noise{NoiseKind::ramp, 0.0f, Stdpar{10.0f, 1.0f, 5.0f, 2.0f}};
  const Case cases[] = {
      {"three points", few, "holds 3 points, at least 4"},
      {"one point for both", no_pair, "holds no pair"},
      {"zero sd", zero_sd, "standard deviation 0 cannot be used"},
      {"not-a-number sd", nan_sd, "cannot be used"},
      {"t1s after t2s", reversed_ramp, "t1s <= t2s"},
  };
  for (const Case& c : cases) {
    // A call that returns normally reaches ADD_FAILURE. An exception of another type is not caught
    // here and fails the test.
    try {
      fit(s, c.request);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": "
                                                                           << e.what();
    }
  }
}

TEST(EngineFit, TheAutomaticDeviationOfAPerfectFitIsRefused) {
  Series s;
  for (int i = 0; i < 10; ++i) {
    s.t.push_back(static_cast<float>(i));
    // A step between times 4 and 5 is matched exactly by a ramp with t1 = 4 and t2 = 5. The
    // residuals are then all zero, and no positive constant can be derived from their spread.
    s.x.push_back(i < 5 ? 1.0f : 3.0f);
  }
  EXPECT_THROW(fit(s, FitRequest{}), FatalError);
}

TEST(EngineBootstrap, EstimatesStayInResampleOrderAndEqualTheLoopsWhateverTheThreads) {
  const Series s = ramp_series();
  const Fit f = fit(s, FitRequest{});
  BootstrapRequest one;
  one.B = 60;
  one.threads = 1;
  std::vector<int> seen;
  // The callback writes to a plain vector without a lock; this run has one thread.
  one.progress = [&](int done, int B) {
    EXPECT_EQ(B, 60);
    seen.push_back(done);
  };
  const Bootstrap a = bootstrap(f, one);
  BootstrapRequest four = one;
  four.threads = 4;
  // The copy also took over the callback, which would append to seen a second time and spoil the
  // sequence checked below.
  four.progress = nullptr;
  const Bootstrap b = bootstrap(f, four);
  // The loop announces resample 10, 20, ... as it starts it; the last count is the end.
  EXPECT_EQ(seen, (std::vector<int>{9, 19, 29, 39, 49, 59, 60}));

  // The loop itself, called directly with the engine's inputs.
  const Diagnostics d = diagnose(f);
  // The block length is worked out again from the persistence time of the residuals, so the direct
  // call depends on the same inputs as the engine and not on a length read back from its result.
  const int l = block_length(f.treg.data(), f.nreg, d.autoco.tau);
  EXPECT_EQ(a.l, l);
  std::vector<float> t1(60), x1(60), t2(60), x2(60), dur(60), mid(60);
  // A fresh generator at the default seed is needed: the draws depend on its state, so one already
  // used would give other resamples.
  Ran7no gen{kBootstrapSeed};
  BootstrapScratch scratch = make_bootstrap_scratch(f.nreg, 1);
  block_bootstrap(f.treg.data(), f.xfit.data(), f.sreg.data(), f.r.data(), f.wreg.data(), f.nreg,
                  l, f.srch_i, 60, gen, t1.data(), x1.data(), t2.data(), x2.data(), dur.data(),
                  mid.data(), {}, 1, scratch);
  // The checks are shared between the two runs: t1, x2 and the midpoint for one thread, t1, x1 and
  // the duration for four.
  EXPECT_EQ(a.t1, t1);
  EXPECT_EQ(a.x2, x2);
  EXPECT_EQ(a.midpoint, mid);
  EXPECT_EQ(b.t1, t1);
  EXPECT_EQ(b.x1, x1);
  EXPECT_EQ(b.duration, dur);
  EXPECT_TRUE(same_bits(a.summary.x1.p97_5, b.summary.x1.p97_5));
  // Percentiles need sorted estimates, so a sort in place would destroy the resample order. Sixty
  // noisy estimates that happen to be in order are practically impossible, which makes this a test
  // that the summary sorted something else.
  EXPECT_FALSE(std::is_sorted(a.x1.begin(), a.x1.end()));
  EXPECT_LE(a.summary.x1.min, a.summary.x1.p2_5);
  EXPECT_LE(a.summary.x1.p2_5, a.summary.x1.p5);
  EXPECT_LE(a.summary.x1.p95, a.summary.x1.p97_5);
  EXPECT_LE(a.summary.x1.p97_5, a.summary.x1.max);
}

class EngineAnalyse : public testing::InTempDir {};

TEST_F(EngineAnalyse, CalibratedIntervalsComeWithTheBootstrapAndDoNotDependOnTheThreads) {
  const Series s = ramp_series(60);
  {
    // The inner scope closes the file, and so flushes it, before analyse opens it by name.
    std::ofstream file("ramp.txt");
    // The stream's default of six significant digits may round the values. That does no harm here
    // because both runs read the same file; nothing is compared with s itself.
    for (std::size_t i = 0; i < s.t.size(); ++i) file << s.t[i] << ' ' << s.x[i] << '\n';
  }
  BootstrapRequest boot;
  boot.B = 30;
  boot.threads = 1;
  const Result one = analyse("ramp.txt", {}, boot);
  boot.threads = 4;
  const Result four = analyse("ramp.txt", {}, boot);
  ASSERT_TRUE(one.intervals && four.intervals);
  // Each level is a pointer to a member, so one loop body serves both. The bounds are compared as
  // bytes because a bound can be not-a-number, which is unequal to itself.
  for (const auto level : {&CalibratedIntervals::level95, &CalibratedIntervals::level90})
    for (int p = 0; p < kParameterCount; ++p) {
      const ParameterInterval& x = parameter_member((*one.intervals).*level, p);
      const ParameterInterval& y = parameter_member((*four.intervals).*level, p);
      EXPECT_EQ(std::memcmp(&x.lower, &y.lower, sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&x.upper, &y.upper, sizeof(double)), 0);
    }
  // Only the outer ends are tied to the estimates: the interval of t1 must begin no later than t1,
  // and that of t2 must end no earlier than t2.
  EXPECT_LE(one.intervals->level95.t1.lower, one.fit.fitres.t1);
  EXPECT_GE(one.intervals->level95.t2.upper, one.fit.fitres.t2);
  // Either switch is enough to leave the intervals out: asking for none while resampling, or
  // asking for them with no resamples to build on.
  boot.intervals = false;
  EXPECT_FALSE(analyse("ramp.txt", {}, boot).intervals);
  boot.intervals = true;
  boot.B = 0;
  EXPECT_FALSE(analyse("ramp.txt", {}, boot).intervals);
}

TEST(EngineBootstrap, ASeedOrBlockOutsideItsRangeIsRefused) {
  const Fit f = fit(ramp_series(), FitRequest{});
  BootstrapRequest r;
  r.B = 10;
  // Takes the request by value and turns a FatalError into true. Other exceptions pass through, so
  // an unexpected failure is not mistaken for a refusal.
  const auto refused = [&](BootstrapRequest q) {
    try {
      bootstrap(f, q);
    } catch (const FatalError&) {
      return true;
    }
    return false;
  };
  BootstrapRequest q = r;
  // One resample gives no spread to summarise. Zero is a different matter: analyse takes it as "no
  // bootstrap" in other tests.
  q.B = 1;
  EXPECT_TRUE(refused(q));
  q = r;
  q.seed = 0.0;
  EXPECT_TRUE(refused(q));
  // This is 2^31 - 1. The ends 0 and 2147483647 are both outside the accepted range, and so is the
  // fraction 1.5, which a seed held as a double can express.
  q.seed = 2147483647.0;
  EXPECT_TRUE(refused(q));
  q.seed = 1.5;
  EXPECT_TRUE(refused(q));
  q = r;
  // A block may cover at most all points but one, so with 40 points 40 is refused and 39 is
  // accepted.
  q.block = f.nreg;
  EXPECT_TRUE(refused(q));
  q.block = f.nreg - 1;
  EXPECT_FALSE(refused(q));
  q = r;
  q.seed = 12345.0;
  // Shows that the seed reaches the generator: r keeps the default, and another seed must give
  // other estimates.
  EXPECT_NE(bootstrap(f, q).t1, bootstrap(f, r).t1);
}

// Compares whole objects as bytes, so not-a-number fields agree when their bits do. This holds as
// long as the struct has neither padding bytes, whose content is unspecified, nor pointers.
bool same_summary(const ParameterSummary& a, const ParameterSummary& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(EngineBootstrap, DiagnosticsAtHandGiveTheSameBitsAndThePercentilesAreOfTheSortedEstimates) {
  const Fit f = fit(ramp_series(), FitRequest{});
  BootstrapRequest r;
  r.B = 41;  // odd: the medians are order statistics, the percentiles interpolated
  const Bootstrap own = bootstrap(f, r);
  const Bootstrap given = bootstrap(f, diagnose(f), r);
  EXPECT_EQ(given.l, own.l);
  EXPECT_EQ(given.t1, own.t1);
  EXPECT_EQ(given.x2, own.x2);
  for (int p = 0; p < kParameterCount; ++p) {
    const char* name = kParameterNames[p];
    const ParameterSummary& mine = parameter_member(own.summary, p);
    EXPECT_TRUE(same_summary(mine, parameter_member(given.summary, p))) << name;
    // A copy is sorted, since own must keep its resample order for the other parameters and
    // comparisons.
    std::vector<float> sorted = parameter_member(own, p);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(same_bits(mine.p2_5, percentile(sorted.data(), r.B, 0.025))) << name;
    EXPECT_TRUE(same_bits(mine.p5, percentile(sorted.data(), r.B, 0.05))) << name;
    EXPECT_TRUE(same_bits(mine.p95, percentile(sorted.data(), r.B, 0.95))) << name;
    EXPECT_TRUE(same_bits(mine.p97_5, percentile(sorted.data(), r.B, 0.975))) << name;
    // The position of the median is (41 - 1) * 0.5 = 20, counted from 0, so it falls exactly on
    // one estimate.
    EXPECT_TRUE(same_bits(mine.median, sorted[20])) << name;
  }
  // The tau given is the one used: persistence far beyond the record asks for the longest blocks.
  Diagnostics persistent = diagnose(f);
  persistent.autoco.tau = 1e30;
  // Without this the next check could pass for the wrong reason: if the ordinary length were
  // already the longest, it would not show that the tau passed in was used.
  ASSERT_NE(own.l, f.nreg - 1);
  EXPECT_EQ(bootstrap(f, persistent, r).l, f.nreg - 1);
}

TEST(EngineAnalyseInSteps, FitThenBootstrapGivesTheBitsWarningsAndRefusalsOfOneCall) {
  // A pair left out gives a note, which opens the warnings.
  Series noted = ramp_series();
  // The extra time is finite and later than the last, so the infinite value alone causes the pair
  // to be left out. The 40 points that remain are those of ramp_series.
  noted.t.push_back(noted.t.back() + 1.0f);
  noted.x.push_back(std::numeric_limits<float>::infinity());
  noted = series_from_arrays(noted.t, noted.x);
  ASSERT_EQ(noted.notes.size(), 1u);
  BootstrapRequest boot, none;
  boot.B = 30;
  none.B = 0;
  FitRequest on_bound, narrow;
  // Each range is chosen for one warning. The change begins near 10, so an upper limit of 10 draws
  // t1 onto the bound, while 8 to 12 leaves the estimate room but not its 95 % interval.
  on_bound.t1 = Bounds{0.0f, 10.0f};
  narrow.t1 = Bounds{8.0f, 12.0f};
  narrow.t2 = Bounds{14.0f, 18.0f};
  const struct {
    FitRequest request;
    const char* warning;  // the start of a warning it must give besides the note
  } cases[] = {{FitRequest{}, ""},
               {on_bound, "t1 lies on a bound"},
               {narrow, "The 95 % interval of t1 reaches the edge"}};  // from the intervals
  for (const auto& c : cases) {
    const Result whole = analyse(noted, c.request, boot);
    Result staged = analyse_fit(noted, c.request, boot.threads);
    EXPECT_FALSE(staged.bootstrap || staged.intervals);
    // The first step must already give every warning of a call without bootstrap; add_bootstrap
    // then adds its own behind them.
    EXPECT_EQ(staged.warnings, analyse(noted, c.request, none).warnings) << c.warning;
    add_bootstrap(staged, boot);
    expect_same_fit(staged.fit, whole.fit);
    ASSERT_TRUE(staged.bootstrap && staged.intervals && whole.intervals);
    EXPECT_EQ(staged.bootstrap->l, whole.bootstrap->l);
    EXPECT_EQ(staged.bootstrap->t1, whole.bootstrap->t1);
    EXPECT_EQ(staged.bootstrap->midpoint, whole.bootstrap->midpoint);
    EXPECT_TRUE(same_summary(staged.bootstrap->summary.x2, whole.bootstrap->summary.x2));
    // Bit for bit, also where a bound is not a number (the data do not determine it).
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(staged.intervals->level95.t1.lower, whole.intervals->level95.t1.lower));
    EXPECT_TRUE(same(staged.intervals->level90.x2.upper, whole.intervals->level90.x2.upper));
    EXPECT_EQ(staged.warnings, whole.warnings) << c.warning;
    ASSERT_FALSE(whole.warnings.empty());
    EXPECT_EQ(whole.warnings.front(), noted.notes.front());
    // An empty string means that no particular warning is expected. The search starts at the
    // second entry because the first is the note, and rfind(text, 0) == 0 asks whether the warning
    // begins with the text.
    if (*c.warning) {
      EXPECT_TRUE(std::any_of(whole.warnings.begin() + 1, whole.warnings.end(),
                              [&](const std::string& w) { return w.rfind(c.warning, 0) == 0; }))
          << c.warning;
    }
  }
  BootstrapRequest too_long = boot;
  // Far longer than the 40 points. The refusal must also name the series by its path, "ramp",
  // although add_bootstrap is given only the staged result.
  too_long.block = 1000;
  Result staged = analyse_fit(ramp_series(), FitRequest{}, 1);
  try {
    add_bootstrap(staged, too_long);
    ADD_FAILURE() << "a block longer than the series was accepted";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ramp: the block length 1000", 0), 0u) << e.what();
  }
}

TEST(EnginePosterior, IsMadeOnlyWhenAskedAndIsTheGridPosteriorOfTheFitsArrays) {
  const Series s = ramp_series(60);
  FitRequest request;
  request.noise = Noise{NoiseKind::constant, 0.5f, {}};
  BootstrapRequest boot;
  boot.B = 0;
  const Result lsq = analyse(s, request, boot);
  EXPECT_FALSE(lsq.posterior);

  request.estimator = Estimator::posterior;
  const Result post = analyse(s, request, boot);
  ASSERT_TRUE(post.posterior);
  EXPECT_TRUE(post.posterior->pairs.empty());
  // Asking for the posterior adds to the result; it must not change the least-squares fit or its
  // warnings.
  expect_same_fit(lsq.fit, post.fit);
  EXPECT_EQ(lsq.warnings, post.warnings);  // a clear change inside the rectangle: no word
  // The integrated tau of the default grid, and the bits of ramp_posterior on the fit's arrays.
  const posterior::TauChoice& tau = post.posterior->tau;
  EXPECT_TRUE(tau.integrate && !tau.with_white);
  EXPECT_EQ(tau.count, 20);
  EXPECT_EQ(tau.lo, 0.1);
  EXPECT_EQ(tau.hi, 30.0);
  const Fit& f = post.fit;
  std::vector<posterior::PairWeight> grid;
  // The tau choice comes from the result, so both calculations run over the same grid. The
  // optional last argument collects the weight of each pair for the comparison further down.
  const posterior::Posterior direct = posterior::ramp_posterior(
      f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg, f.srch_i, tau, &grid);
  const posterior::Posterior& p = post.posterior->summary;
  ASSERT_TRUE(p.valid);
  for (int k = 0; k < kParameterCount; ++k)
    EXPECT_EQ(std::memcmp(&parameter_member(p, k), &parameter_member(direct, k),
                          sizeof(posterior::Quantiles)),
              0)
        << kParameterNames[k];
  EXPECT_EQ(p.t1_mass, direct.t1_mass);
  EXPECT_FALSE(post.posterior->edge_warning);
  EXPECT_GT(p.t1.median, 8.0);
  EXPECT_LT(p.t2.median, 18.0);

  // The pairs only when asked for, one per pair of the rectangle, and with them the same bits.
  request.posterior_pairs = true;
  // The summary must not depend on whether the pairs are kept, hence the byte comparison of x1
  // with the run that left them out.
  const Result with_pairs = analyse(s, request, boot);
  ASSERT_TRUE(with_pairs.posterior);
  ASSERT_EQ(with_pairs.posterior->pairs.size(), grid.size());
  EXPECT_EQ(std::memcmp(with_pairs.posterior->pairs.data(), grid.data(),
                        grid.size() * sizeof(posterior::PairWeight)),
            0);
  EXPECT_EQ(std::memcmp(&with_pairs.posterior->summary.x1, &p.x1, sizeof p.x1), 0);

  // Fit then bootstrap keeps the posterior and its warnings, as one call does.
  boot.B = 20;
  Result steps = analyse_fit(s, request, boot.threads);
  add_bootstrap(steps, boot);
  const Result once = analyse(s, request, boot);
  ASSERT_TRUE(steps.posterior && once.posterior);
  EXPECT_EQ(std::memcmp(&steps.posterior->summary.t2, &once.posterior->summary.t2,
                        sizeof(posterior::Quantiles)),
            0);
  EXPECT_EQ(steps.warnings, once.warnings);
}

TEST(EnginePosterior, WarnsOfMassAtTheRectanglesEdgeAndOfAPosteriorWithoutWeight) {
  // The change lies at 10 to 16, t1 searched from 12 on: its mass piles up at that end.
  FitRequest request;
  request.noise = Noise{NoiseKind::constant, 0.5f, {}};
  request.estimator = Estimator::posterior;
  // The bound cuts off the true start at 10, so the most likely values of t1 are those next to 12.
  request.t1 = Bounds{12.0f, 30.0f};
  request.t2 = Bounds{14.0f, 40.0f};
  BootstrapRequest boot;
  boot.B = 0;
  const Result edge = analyse(ramp_series(60), request, boot);
  ASSERT_TRUE(edge.posterior);
  const posterior::Posterior& p = edge.posterior->summary;
  EXPECT_TRUE(edge.posterior->edge_warning);
  // The mass at the edge is measured in two ways: against what the prior alone puts there, and
  // against a fixed amount. This case exceeds both.
  EXPECT_GT(p.edge_mass, kPosteriorEdgeFactor * p.prior_edge_mass);
  EXPECT_GT(p.edge_mass, kPosteriorEdgeMass);
  const auto has = [](const Result& r, const char* words) {
    return std::any_of(r.warnings.begin(), r.warnings.end(), [&](const std::string& w) {
      return w.find(words) != std::string::npos;
    });
  };
  EXPECT_TRUE(has(edge, "at the rectangle's edge; widen the search range"));

  // Data a ramp fits exactly at every pair: no pair has weight, the numbers are NaN.
  Series flat;
  for (int i = 0; i < 12; ++i) {
    flat.t.push_back(static_cast<float>(i));
    flat.x.push_back(2.0f);
  }
  // The flat series ends at time 11, so the earlier range for t1, from 12 on, would hold none of
  // its points. The constant deviation stays, because an automatic one is refused for a perfect
  // fit.
  request.t1.reset();
  request.t2.reset();
  const Result none = analyse(flat, request, boot);
  ASSERT_TRUE(none.posterior);
  EXPECT_FALSE(none.posterior->summary.valid);
  EXPECT_FALSE(none.posterior->edge_warning);
  EXPECT_TRUE(std::isnan(none.posterior->summary.t1.median));
  EXPECT_TRUE(has(none, "the posterior has no weight"));
}

TEST(EnginePosterior, AnIntervalWithTiedTimesIsRefusedWithTheCauseAndThePath) {
  Series s = ramp_series(30);
  s.path = "tied.txt";
  // The time 12 becomes 11.9, equal to its neighbour. The series is still in order, so the tie is
  // the one thing the posterior can object to.
  s.t[12] = s.t[11];
  FitRequest request;
  request.noise = Noise{NoiseKind::constant, 0.5f, {}};
  BootstrapRequest boot;
  boot.B = 0;
  EXPECT_NO_THROW(analyse(s, request, boot));  // the least-squares fit takes tied times
  request.estimator = Estimator::posterior;
  try {
    analyse(s, request, boot);
    ADD_FAILURE() << "accepted";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(),
                 "tied.txt: the posterior cannot be computed: times not strictly increasing");
  }
}

TEST(EngineSeriesFromArrays, KeepsTheFinitePairsInOrderAndNotesThoseLeftOut) {
  const float inf = std::numeric_limits<float>::infinity();
  // Three kinds of loss are mixed: a value that is not a number, an infinite time and an infinite
  // value. The two points at time 3 both stay, as equal times are allowed. The position in the
  // note counts from 0.
  const Series s = series_from_arrays({1.0f, 2.0f, inf, 3.0f, 3.0f, 5.0f, 6.0f},
                                      {0.5f, std::nanf(""), 1.0f, 2.0f, 2.5f, -inf, 4.0f});
  EXPECT_EQ(s.t, (std::vector<float>{1.0f, 3.0f, 3.0f, 6.0f}));
  EXPECT_EQ(s.x, (std::vector<float>{0.5f, 2.0f, 2.5f, 4.0f}));
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes[0],
            "3 pairs with a time or value that is not a finite number were left out (the first "
            "at position 1)");
  EXPECT_TRUE(series_from_arrays({1.0f, 2.0f, 3.0f, 4.0f}, {1.0f, 1.0f, 2.0f, 2.0f}).notes.empty());
}

TEST(EngineSeriesFromArrays, RefusesWhatTheLoaderRefusesWithItsReason) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> t, x;
    const char* message;
  };
  // Not-a-number is treated differently by place: as a value it drops the pair, as a time it
  // refuses the series, since the order can no longer be checked. The minimum of four applies
  // after dropping, so five pairs with two bad values leave three and are refused.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4}, "t and x differ in length: 5 times, 4 values"},
      {{1, 2, 3}, {1, 2, 3}, "holds 3 usable points, at least 4"},
      {{1, 2, 3, 4, 5}, {1, nan, nan, 2, 3}, "holds 3 usable points"},
      {{1, 2, nan, 4, 5}, {1, 2, 3, 4, 5}, "t[2] is not a number"},
      {{1, 2, 4, 3, 5}, {1, 2, 3, 4, 5}, "the times decrease at t[3] = 3, below the time before it, 4"},
      // Six significant digits would quote both times as 1.23457e+06.
      {{1234566.0f, 1234567.5f, 1234567.25f, 1234568.0f, 1234569.0f},
       {1, 2, 3, 4, 5},
       "the times decrease at t[2] = 1234567.2, below the time before it, 1234567.5"},
      {{2, 2, 2, 2}, {1, 2, 3, 4}, "all 4 times are equal (2)"},
  };
  for (const Case& c : cases) {
    try {
      series_from_arrays(c.t, c.x);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(EngineAnalyseInMemory, GivesTheBitsOfTheSameSeriesFromItsFile) {
  const Series s = ramp_series();
  std::ostringstream text;
  // Nine significant digits are enough to bring any float back unchanged from decimal text. With
  // the default six, the file could hold slightly different numbers and the comparisons of bits
  // below would fail.
  text.precision(9);
  for (std::size_t i = 0; i < s.t.size(); ++i) text << s.t[i] << ' ' << s.x[i] << '\n';
  // The leading :: reaches GoogleTest's own namespace, whatever a nearer namespace called testing
  // contains.
  const std::string path = ::testing::TempDir() + "engine_in_memory.txt";
  {
    std::ofstream file(path);
    file << text.str();
  }
  BootstrapRequest boot;
  boot.B = 50;
  const Result from_file = analyse(path, FitRequest{}, boot);
  const Result in_memory = analyse(series_from_arrays(s.t, s.x), FitRequest{}, boot);
  expect_same_fit(from_file.fit, in_memory.fit);
  EXPECT_EQ(from_file.bootstrap->t1, in_memory.bootstrap->t1);
  EXPECT_EQ(from_file.bootstrap->x2, in_memory.bootstrap->x2);
  ASSERT_TRUE(from_file.intervals && in_memory.intervals);
  EXPECT_EQ(from_file.intervals->level95.t1.lower, in_memory.intervals->level95.t1.lower);
  EXPECT_EQ(from_file.intervals->level95.x2.upper, in_memory.intervals->level95.x2.upper);
  EXPECT_EQ(from_file.warnings, in_memory.warnings);
}

TEST(EngineBootstrap, AProgressCallbackThatThrowsStopsItWhateverTheThreads) {
  const Fit f = fit(ramp_series(), FitRequest{});
  // A type unrelated to FatalError: the callback's exception must arrive unchanged, including when
  // several threads are at work.
  struct Stop {};
  for (int threads : {1, 4}) {
    BootstrapRequest q;
    q.B = 1000;
    q.threads = threads;
    // Throws once only, at the first report past 100 resamples: the bootstrap must stop there.
    bool thrown = false;
    q.progress = [&thrown](int done, int) {
      // Reports come at 99, 109 and so on, so the throw happens at 109. The flag is set first; if
      // the engine swallowed the exception and carried on, later calls would not throw and
      // EXPECT_THROW would fail.
      if (done >= 100 && !thrown) {
        thrown = true;
        throw Stop{};
      }
    };
    EXPECT_THROW(bootstrap(f, q), Stop) << threads << " threads";
  }
}

TEST(EngineBootstrap, ProgressCountsOnPastTheWidthOfTheProgressLinesFields) {
  // The dialogue's progress line has no blank before the count from 100000 resamples on, and
  // from a million on shows asterisks: the counts the engine passes on go on all the same.
  FitRequest r;
  // The narrow ranges keep a million resamples affordable. They leave 9.3 and 10.6 for t1 and 15.9
  // and 16.0 for t2, so each resample tries four pairs.
  r.t1 = Bounds{9.0f, 11.0f};
  r.t2 = Bounds{15.0f, 17.0f};
  const Fit f = fit(ramp_series(20), r);
  BootstrapRequest q;
  q.B = 1000010;
  q.threads = 4;
  // These are plain variables without a lock although four threads run, so the test relies on the
  // engine making its callback calls one at a time.
  int calls = 0, last = -1;
  bool in_order = true;
  q.progress = [&](int done, int B) {
    in_order = in_order && done > last && B == 1000010;
    last = done;
    ++calls;
  };
  bootstrap(f, q);
  EXPECT_TRUE(in_order);
  // The reports before resamples 10, 20, ..., 1000010 make 100001, with counts from 9 to 1000009.
  // The final one gives 1000010.
  EXPECT_EQ(calls, 100001 + 1);  // every tenth resample, and the end
  EXPECT_EQ(last, 1000010);
}

TEST(EnginePercentile, InterpolatesBetweenOrderStatistics) {
  // The position is (n - 1) * p, counted from 0. For five values p = 1 gives 4, the last element,
  // and must not read one beyond it; a single value is the answer for each p.
  const float v[] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
  EXPECT_EQ(percentile(v, 5, 0.0), 1.0f);
  EXPECT_EQ(percentile(v, 5, 1.0), 16.0f);
  EXPECT_EQ(percentile(v, 5, 0.5), 4.0f);
  EXPECT_EQ(percentile(v, 5, 0.625), 6.0f);  // h = 2.5: halfway from 4 to 8
  EXPECT_EQ(percentile(v, 1, 0.975), 1.0f);
}

// The bounds the data do not determine, by series. The 31 points of GISP2 36-40 ka leave the
// levels' profile flat (the noise's persistence runs to the whole span, so its long-run variance
// is 6e7 times the residuals'): the levels reach +-1e5 permil, through ramps that leave one
// point on the level's side. The whole YD-end record lets the ramp start at its first point, and
// such a ramp sets x1's upper bound. The early-end window is well inside the data: nothing is
// marked. Five points get no calibrated intervals at all, and their not-a-number is not marked.
// In every row a marked bound is not a number, an unmarked bound of computed intervals is one,
// and each parameter with a marked bound has one warning naming it.
TEST(EngineUnbounded, BoundsTheDataDoNotDetermineAreMarkedNotANumberAndNamedOnce) {
  const std::string data = std::string(BRELVAN_SOURCE_DIR);
  // The reasons are bit flags, so a bound can carry both, and 0 means that it is not marked.
  const unsigned few = kFewPoints, beyond = kBeyondData;
  FitRequest early;
  early.interval = Bounds{10500.0f, 12700.0f};
  early.t1 = Bounds{11000.0f, 11800.0f};
  early.t2 = Bounds{11400.0f, 12400.0f};
  early.noise.kind = NoiseKind::constant;
  early.noise.sd = 0.6f;
  FitRequest sd;
  sd.noise.kind = NoiseKind::constant;
  sd.noise.sd = 0.3f;
  // The constant --sd auto finds first: its spread test then prescribes a ramp (the spread
  // after t2 is 0.2 times that before t1), whose levels the data do bound.
  FitRequest gisp2;
  gisp2.noise.kind = NoiseKind::constant;
  gisp2.noise.sd = 1.1332465f;
  struct Row {
    const char* what;
    Series series;
    FitRequest request;
    int B;
    bool computed;              // the calibrated intervals are numbers at all
    BoundReasons x1, x2;        // at 95 %; the times are never marked here
  };
  const Row rows[] = {
      {"GISP2 36-40 ka", load(data + "/tests/data/gisp2-d18o-36-40ka.txt"), gisp2, 200, true,
       {few | beyond, few | beyond}, {few | beyond, few | beyond}},
      {"YD end, the ramp may start at the first point", load(data + "/examples/gisp2-yd-end.txt"),
       {}, 300, true, {0, few}, {0, 0}},
      {"YD end, early-end window", load(data + "/examples/gisp2-yd-end.txt"), early, 300, true,
       {0, 0}, {0, 0}},
      {"5 points", series_from_arrays({1, 2, 3, 4, 5}, {0.1f, -0.2f, 0.5f, 1.1f, 0.9f}), sd, 200,
       false, {0, 0}, {0, 0}},
  };
  for (const Row& row : rows) {
    BootstrapRequest boot;
    boot.B = row.B;
    boot.noise_model = NoiseModelKind::ar1;  // the reasons of the AR(1) world the rows were read in
    const Result r = analyse(row.series, row.request, boot);
    ASSERT_TRUE(r.intervals && r.bootstrap) << row.what;
    const BoundReasons& x1 = r.intervals->unbounded95.x1;
    const BoundReasons& x2 = r.intervals->unbounded95.x2;
    EXPECT_EQ(x1.lower, row.x1.lower) << row.what;
    EXPECT_EQ(x1.upper, row.x1.upper) << row.what;
    EXPECT_EQ(x2.lower, row.x2.lower) << row.what;
    EXPECT_EQ(x2.upper, row.x2.upper) << row.what;
    for (int p = 0; p < kParameterCount; ++p) {
      const std::string name = kParameterNames[p];
      bool marked = false;
      for (int l = 0; l < 2; ++l) {
        const ParameterInterval& v =
            parameter_member(l == 0 ? r.intervals->level95 : r.intervals->level90, p);
        const BoundReasons& why =
            parameter_member(l == 0 ? r.intervals->unbounded95 : r.intervals->unbounded90, p);
        // Parameters 1 and 3 are the levels x1 and x2; the others are times or made from times and
        // must stay unmarked at both confidence levels.
        if (p != 1 && p != 3) {
          EXPECT_EQ(why.lower | why.upper, 0u) << row.what << ' ' << name;
        }
        for (const auto& [bound, reasons] : {std::pair{v.lower, why.lower}, {v.upper, why.upper}}) {
          // A bound is finite exactly when intervals were computed and nothing marks it. For the
          // GISP2 row x1 is marked, so false is expected; for five points computed is false, so
          // false is expected without a mark.
          EXPECT_EQ(std::isfinite(bound), row.computed && !reasons) << row.what << ' ' << name;
          marked = marked || reasons;
        }
      }
      const ParameterSummary& s = parameter_member(r.bootstrap->summary, p);
      for (const unsigned why : s.unbounded) EXPECT_EQ(why, 0u) << row.what << ' ' << name;
      // A parameter can be marked at two levels and at both ends, which makes up to four marks,
      // yet one warning must cover them. The blank after the name keeps a longer name from
      // matching.
      const auto named = std::count_if(r.warnings.begin(), r.warnings.end(), [&](const auto& w) {
        return w.find("of " + name + " ") != std::string::npos &&
               w.find("not bounded by the data") != std::string::npos;
      });
      EXPECT_EQ(named, marked ? 1 : 0) << row.what << ' ' << name;
    }
  }
}

}  // namespace
}  // namespace brelvan::engine

namespace brelvan::engine {
namespace {

TEST(EngineSearchSize, CountsThePairsOfTheRectangleAsTheFitTakesIt) {
  const Series s = ramp_series(40);  // times 0 .. 39.9, uneven
  FitRequest whole;
  whole.noise.kind = NoiseKind::constant;
  whole.noise.sd = 1.0f;
  FitRequest automatic;  // searched twice
  FitRequest cut = whole;
  cut.interval = Bounds{5.0f, 20.0f};
  cut.t1 = Bounds{-100.0f, 10.0f};
  cut.t2 = Bounds{8.0f, 100.0f};
  FitRequest crossed = whole;
  crossed.t1 = Bounds{30.0f, 39.0f};
  crossed.t2 = Bounds{0.0f, 5.0f};
  // The pair count of -1 stands for "work it out from the fit". The requests are held by reference
  // and must outlive this table, as the locals above do.
  const struct {
    const char* name;
    const FitRequest& request;
    long long pairs;
    int searches;
  } cases[] = {
      {"whole", whole, 40 * 39 / 2, 1},
      {"auto", automatic, 40 * 39 / 2, 2},
      // times 5.3 .. 19.9: points 5..19, t1 from 5.3 to 10, t2 from 8 to the end
      {"cut", cut, -1, 1},
      {"no pair", crossed, 0, 1},
  };
  for (const auto& c : cases) {
    const SearchSize got = search_size(s, c.request);
    EXPECT_EQ(got.searches, c.searches) << c.name;
    // The case without a pair ends here, before fit is called: search_size answers 0 for such a
    // rectangle, while fit refuses it.
    if (c.pairs >= 0) {
      EXPECT_EQ(got.pairs, c.pairs) << c.name;
      continue;
    }
    // Counted by hand over the fit's own rectangle.
    const Fit f = fit(s, c.request);
    long long pairs = 0;
    // The ranges of the two indices overlap, so the product of their lengths would be too large.
    // The comparison adds 1 for each pair in the right order and 0 otherwise.
    for (int i = f.srch_i.i1l; i <= f.srch_i.i1r; ++i)
      for (int j = f.srch_i.i2l; j <= f.srch_i.i2r; ++j) pairs += i < j;
    EXPECT_EQ(got.pairs, pairs) << c.name;
    EXPECT_GT(pairs, 0);
    EXPECT_LT(pairs, 15 * 14 / 2);
  }
}

TEST(EngineMemory, RefusesWhatExceedsTheRoomAndNamesWhatTakesMostOfIt) {
  BootstrapRequest boot;
  boot.B = 1000000;
  boot.threads = 4;
  const std::uint64_t need = analysis_memory(1000, boot);
  EXPECT_EQ(need, 1000 * kBytesPerPoint + 1000000 * kBytesPerResample +
                      1000 * 4 * kBytesPerThreadPoint);
  // The third argument multiplies only the part for the resamples: going from the default to 2
  // adds that part once more and leaves the parts for points and threads as they were.
  EXPECT_EQ(analysis_memory(1000, boot, 2) - need, 1000000 * kBytesPerResample);
  // Room equal to the need is enough, and an empty string means no refusal. One byte less is
  // refused, even though both amounts then round to 107 MB in the message.
  EXPECT_EQ(memory_refusal(1000, boot, need, "--bootstrap"), "");
  const std::string many = memory_refusal(1000, boot, need - 1, "--bootstrap");
  EXPECT_EQ(many.rfind("--bootstrap 1000000 needs about 107 MB of memory, more than the 107 MB "
                       "this process can have",
                       0),
            0u)
      << many;
  EXPECT_NE(many.find("give fewer resamples"), std::string::npos);
  // The caller's option name is joined according to its form: "--bootstrap" is followed by a blank
  // and the number, "bootstrap=" by the number directly. With no points, the resamples alone
  // exceed the room of 1 MB.
  EXPECT_EQ(memory_refusal(0, boot, 1 << 20, "bootstrap=").rfind("bootstrap=1000000 needs", 0),
            0u);
  boot.B = 0;  // the points alone
  // Without resamples the message must blame the points and leave the option out. The room of 2^30
  // bytes is shown as 1.0 GB, so the units are powers of 1024; in powers of ten it would read 1.1.
  const std::string points = memory_refusal(100000000, boot, 1u << 30, "--bootstrap");
  EXPECT_EQ(points.rfind("the analysis of 100000000 points needs about 12 GB of memory, more "
                         "than the 1.0 GB",
                         0),
            0u)
      << points;
}

}  // namespace
}  // namespace brelvan::engine
