// The series drawn by stretch sums against the series drawn point by point: the same sums for a
// noiseless ramp, the same law of the noise sums, the same law of the statistics; and the bias
// correction's stopping rule.
#include "intervals/blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "intervals/critical.h"
#include "intervals/simulate.h"

namespace brelvan::calibration {
namespace {

// n uneven times (gaps 0.5..1.5, one far shorter), weights that vary, on the rectangle r.
struct Problem {
  std::vector<float> t, w;
  Design d;
};

Problem problem(int n, const SrchI& r, double t0 = 0.0) {
  Problem p;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> gap(0.5, 1.5);
  double tk = t0;
  for (int k = 0; k < n; ++k) {
    tk += k == 40 ? 1e-2 : gap(rng);
    p.t.push_back(float(tk));
    p.w.push_back(k % 3 == 0 ? 4.0f : k % 3 == 1 ? 1.0f : 0.25f);
  }
  p.d = make_design(p.t.data(), p.w.data(), n, r);
  p.d.restricted = true;
  return p;
}

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

TEST(StretchSums, LoadANoiselessRampAsTheWholeSeriesDoes) {
  // Times far from 0 (the design centres them), a middle stretch and none, levels far from 0.
  for (const double t0 : {0.0, 5e4}) {
    for (const SrchI r : {SrchI{200, 240, 700, 740}, SrchI{200, 240, 230, 270}}) {
      SCOPED_TRACE(testing::Message() << "t0 " << t0 << " rectangle " << r.i1l << ".." << r.i2r);
      Problem p = problem(2000, r, t0);
      BlockPlan plan = block_plan(p.d, 3.0);
      ASSERT_TRUE(plan.used);
      EXPECT_EQ(plan.middle.count() > 0, r.i2l > 600);
      const Ramp truth{p.d.t[219] + 0.3, 37.5, p.d.t[(r.i2l + r.i2r) / 2] - 0.2, 41.0};
      Stream rng(1, 2);
      Scratch blocks, full;
      block_values(p.d, plan, truth, 0.0, 3.0, rng, blocks);
      full.x.resize(2000);
      for (int k = 0; k < 2000; ++k) full.x[k] = ramp_at(truth, p.d.t[k]);
      load_values(p.d, full.x.data(), full.v);
      const Values &a = blocks.v, &b = full.v;
      EXPECT_LT(relative(a.c, b.c), 1e-13);
      EXPECT_LT(std::fabs(a.Yn), 1e-9 * p.d.W[2000]);
      ASSERT_EQ(a.YA.size(), b.YA.size());
      ASSERT_EQ(a.YB.size(), b.YB.size());
      const double scale = 4.0 * p.d.W[2000], tscale = scale * (p.d.t[1999] - p.d.t[0]);
      for (size_t k = 0; k < a.YA.size(); ++k) {
        EXPECT_NEAR(a.YA[k], b.YA[k], 1e-11 * scale) << k;
        EXPECT_NEAR(a.TYA[k], b.TYA[k], 1e-11 * tscale) << k;
      }
      for (size_t k = 0; k < a.YB.size(); ++k) {
        EXPECT_NEAR(a.YB[k], b.YB[k], 1e-11 * scale) << k;
        EXPECT_NEAR(a.TYB[k], b.TYB[k], 1e-11 * tscale) << k;
      }
      EXPECT_LT(relative(a.YY, b.YY), 1e-9);
    }
  }
}

TEST(StretchSums, HaveTheLawOfTheSumsOfTheWholeNoise) {
  // The sums over a stretch and the noise at its far end, against the same from the noise drawn
  // point by point given the point beside it: the regression on that point and the covariance
  // of the rest, within their sampling error over 40000 draws. White noise and persistent noise,
  // forwards and backwards.
  Problem p = problem(600, SrchI{300, 320, 330, 350});
  for (const double tau : {0.0, 4.0}) {
    for (const bool backward : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tau " << tau << (backward ? " backwards" : ""));
      const int first = backward ? 0 : 300, last = backward ? 299 : 599;
      const StretchLaw law = stretch_law(p.d, first, last, backward, tau);
      std::mt19937_64 rng(9);
      std::normal_distribution<double> z(0.0, 1.0);
      constexpr int kDraws = 40000;
      double se[3] = {}, see[3][3] = {}, s0[3] = {}, e00 = 0.0;
      std::vector<double> S(3);
      for (int m = 0; m < kDraws; ++m) {
        const double e0 = z(rng);
        double e = e0, prev_t = p.d.t[backward ? last + 1 : first - 1];
        S.assign(3, 0.0);
        for (int k = 0; k < law.count(); ++k) {
          const int q = backward ? last - k : first + k;
          const double a = tau > 0.0 ? std::exp(-std::fabs(p.d.t[q] - prev_t) / tau) : 0.0;
          e = a * e + std::sqrt(1.0 - a * a) * z(rng);
          prev_t = p.d.t[q];
          S[0] += p.d.sw[q] * e;
          S[1] += p.d.sw[q] * (p.d.tau[q] - law.tbar) * e;
        }
        S[2] = e;
        e00 += e0 * e0;
        for (int r = 0; r < 3; ++r) {
          s0[r] += S[r] * e0;
          const double u = S[r] - law.mean[r] * e0;
          se[r] += u;
          for (int q = 0; q < 3; ++q) see[r][q] += u * (S[q] - law.mean[q] * e0);
        }
      }
      for (int r = 0; r < 3; ++r) {
        double var = 0.0;
        for (int q = 0; q <= r; ++q) var += law.chol[r][q] * law.chol[r][q];
        const double sd = std::sqrt(var);
        // The regression on the neighbour and the mean of what is left.
        EXPECT_NEAR(s0[r] / e00, law.mean[r], 4.0 * sd / std::sqrt(double(kDraws))) << r;
        EXPECT_NEAR(se[r] / kDraws, 0.0, 4.0 * sd / std::sqrt(double(kDraws))) << r;
        for (int q = 0; q <= r; ++q) {
          double cov = 0.0;
          for (int k = 0; k <= q; ++k) cov += law.chol[r][k] * law.chol[q][k];
          double vq = 0.0;
          for (int k = 0; k <= q; ++k) vq += law.chol[q][k] * law.chol[q][k];
          const double tol = 4.0 * sd * std::sqrt(vq) * std::sqrt(2.0 / kDraws);
          EXPECT_NEAR(see[r][q] / kDraws, cov, tol) << r << "," << q;
        }
      }
      if (tau > 0.0) {
        EXPECT_GT(law.mean[0], 1.0);  // the neighbour carries into the stretch
      }
    }
  }
}

// The statistics of the series drawn by stretches against those of the series drawn and
// refitted in full, around the same ramp with the same world: their means and 90 % points for
// every parameter within Monte Carlo error (4000 series each). A sum left out or misplaced moves
// the levels' statistics by far more; a noise estimate on the wrong scale moves all of them.
TEST(StretchSums, GiveTheStatisticsOfTheFullSimulation) {
  const SrchI r{900, 940, 1060, 1100};
  Problem p = problem(2000, r);
  Design& d = p.d;
  d.scan = scan_factors(d);
  const Ramp fitted{d.t[919], 0.0, d.t[1079], 1.0};
  const double sigma = 0.6, tau = 2.5;
  Noise observed;
  observed.sigma = sigma, observed.tau = tau;
  Tally tally;
  double s_world, t_world;
  std::vector<double> ratios;
  bias_corrected_noise(d, fitted, observed, 1, 200, 0.0, 3, 4, tally, s_world, t_world, &ratios);
  ASSERT_EQ(ratios.size(), 200u);
  BlockPlan plan = block_plan(d, tau);
  ASSERT_TRUE(plan.used);
  ASSERT_GT(plan.middle.count(), 0);
  plan.lrv_ratios = ratios;
  constexpr int kSeries = 4000;
  std::vector<double> stat[2][kParams];
  for (int way = 0; way < 2; ++way) {
    d.blocks = way == 0 ? &plan : nullptr;
    for (auto& v : stat[way]) v.assign(kSeries, 0.0);
    parallel_for(kSeries, 4, tally, [&](int k, Scratch& s) {
      Stream rng(way == 0 ? 11 : 12, std::uint64_t(k));
      double st[kParams], er[kParams];
      simulate_statistics(d, fitted, 920, 1080, sigma, tau, true, rng, s, st, er);
      for (int q = 0; q < kParams; ++q) stat[way][q][size_t(k)] = st[q];
    });
  }
  for (int q = 0; q < kParams; ++q) {
    SCOPED_TRACE(testing::Message() << "parameter " << q);
    double mean[2], sd[2], p90[2];
    for (int way = 0; way < 2; ++way) {
      std::vector<double>& v = stat[way][q];
      double m = 0.0, ss = 0.0;
      for (const double x : v) {
        ASSERT_TRUE(std::isfinite(x));
        m += x;
      }
      m /= kSeries;
      for (const double x : v) ss += (x - m) * (x - m);
      mean[way] = m, sd[way] = std::sqrt(ss / (kSeries - 1));
      p90[way] = upper_point(v, 0.90);
    }
    EXPECT_NEAR(mean[0], mean[1], 4.0 * std::hypot(sd[0], sd[1]) / std::sqrt(double(kSeries)));
    // A 90 % point from 4000 draws: about +-4 % (one standard error) for statistics like these.
    EXPECT_NEAR(p90[0], p90[1], 0.15 * p90[1]);
    EXPECT_GT(mean[1], 0.3);
  }
}

TEST(BiasCorrection, StopsAtTheFirstBatchItsToleranceAllowsWithTheBitsOfThatManySeries) {
  Problem p = problem(3000, SrchI{1400, 1440, 1560, 1600});
  p.d.scan = scan_factors(p.d);
  const Ramp fitted{p.d.t[1419], 0.0, p.d.t[1579], 1.0};
  Noise observed;
  observed.sigma = 0.8, observed.tau = 2.0;
  const auto run = [&](int simulations, double tolerance, int threads, int& drawn) {
    Tally tally;
    std::vector<double> ratios;
    double s = 0.0, t = 0.0;
    bias_corrected_noise(p.d, fitted, observed, 1, simulations, tolerance, 7, threads, tally, s,
                         t, &ratios);
    drawn = int(ratios.size());
    EXPECT_EQ(tally.done, simulations);  // the series not drawn count as drawn
    return std::make_pair(s, t);
  };
  int drawn = 0;
  const auto all20 = run(20, 0.0, 1, drawn);
  EXPECT_EQ(drawn, 20);
  // 3000 points leave the noise estimates a spread of a few per cent: a tolerance of 2 % of
  // the means' standard errors is met after one batch, 0.1 % is not within 200 series.
  for (const int threads : {1, 4}) {
    const auto early = run(200, 0.02, threads, drawn);
    EXPECT_EQ(drawn, 20);
    EXPECT_EQ(std::memcmp(&early, &all20, sizeof early), 0);
  }
  run(200, 0.001, 4, drawn);
  EXPECT_EQ(drawn, 200);
}

}  // namespace
}  // namespace brelvan::calibration
