// Coverage of the uncertainty intervals on synthetic ramps whose truth is known.
//
// Each replication draws uneven times (gaps uniform in 0.5..1.5, mean spacing 1), a ramp of
// height 1 and stationary AR(1) noise on those times, then runs the analysis as the interactive
// program does (a constant standard deviation, the fit over the search rectangle, the weighted
// residuals, their persistence time, the suggested block length, B block bootstrap resamples)
// and the calibrated intervals. For every method and parameter it counts how often the nominal
// 95 % interval holds the truth, with the Wilson 95 % interval of that rate, the median width of
// the intervals, and the width of the central 95 % of the estimates themselves (what a perfect
// interval would be, on average, if the estimator's spread did not depend on the series).
// Coverage is also given apart for the fits that came out near-abrupt or at the rectangle's edge.
//
// Replications run in parallel (each on one thread, its series drawn from the seed and its index,
// its block bootstrap from the program's fixed seed), so the table is the same for any number of
// threads.
//
//   brelvan_coverage                 the grid n x sd x tau and the two extra truths, 2000 per cell
//   brelvan_coverage --quick         a few cells, 200 replications
//   options: --reps R  --boot B  --sims M  --threads T  --cells LIST  --methods LIST  --seed S
//            --rect A,B,C,D (the grid's rectangle as fractions of the span)
//            --bias-rounds K, --no-jitter, --oracle-tau (studies of the simulated world)
//            --null-sims M (simulations per tested value of profile-null)
//            --least-squares-noise (the calibrated world's noise from the least-squares AR(1)
//            fit of the residuals, not the restricted likelihood)
//            --noise-model auto|ar1|power-law|oscillator (the world's noise; default auto)
//            --oracle-noise (the world given the truth's power-law or oscillator noise)
//            --sd-auto (the standard deviation as brelvan fit --sd auto chooses it: one
//            constant, or a ramp from the two sides where their spreads differ at 1 %)
//            --golden (the noise fits' AR(1) coefficient by golden sections after the scan, as
//            before Brent's method)
//            --full-series (every simulated series of the calibrated intervals drawn and refitted
//            in full, not by stretch sums; with --bias-tolerance 0 the method before both)
//            --bias-tolerance X (the bias correction's stopping rule; 0 runs all its series)
//            --cost (time the calibrated intervals of one 200-point series on 1 and T threads)
//   cells (for --cells): 0-5 n 100, 6-11 n 200, 12-17 n 500, each sd 0.2 then 0.5 and tau 0, 2,
//   5 within; 18, 19 the abrupt truth at sd 0.2, 0.5; 20, 21 the truth near the rectangle's edge;
//   22-26 at n 200 and 27-31 at n 500 (sd 0.3): power law 0.5, power law 1, AR(2) of period 10,
//   the spread 1.5 times larger after the ramp, the logistic transition (bench/noise_truths.h).
//   methods: mbb-se, mbb-percentile, mbb-scaled-se, par-percentile, par-basic, profile,
//   profile-null (the program's calibrated intervals: the constrained null, three to four times the cost
//   of profile), posterior (the grid posterior's equal-tailed 95 % credible intervals with the
//   persistence time integrated, as brelvan fit --estimator posterior), posterior-fixed (the same
//   with the persistence time fixed at the restricted-likelihood estimate about the fit)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "diagnostics/persistence.h"
#include "engine/engine.h"
#include "intervals/intervals.h"
#include "intervals/noise.h"
#include "intervals/spread.h"
#include "model/groups.h"
#include "posterior/posterior.h"
#include "regression/fitcurve.h"
#include "regression/noise.h"
#include "regression/search.h"
#include "stats/stats.h"
#include "bench/noise_truths.h"
#include "bench/normal.h"

namespace {

using Clock = std::chrono::steady_clock;
using brelvan::ParameterInterval;
using brelvan::IntervalSet;

constexpr int kParams = 6;
const char* const kNames[kParams] = {"t1", "x1", "t2", "x2", "duration", "midpoint"};

// One truth: n points, noise sd and persistence tau, the ramp from (ta, 0) to (tb, 1), and the
// search rectangle as fractions of the time span (t1 in [r1l, r1r], t2 in [r2l, r2r]).
struct Cell {
  std::string name;
  int n;
  double sd, tau;
  double ta, tb;  // as fractions of n (mean spacing 1)
  double r1l, r1r, r2l, r2r;
  NoiseTruth noise = {};  // beyond AR(1): noise_truths.h
};

// The ramp from 0.4 to 0.6 of the span; t1 searched in 0.2..0.55 of it, t2 in 0.45..0.8 (on
// 200 points: the truth 80..120, t1 in 40..110, t2 in 90..160), a rectangle a user would draw
// generously around the visible transition. At low signal-to-noise the rectangle matters: the
// spread of the estimates reaches its edges (--rect 0,1,0,1 searches the whole series).
Cell grid_cell(int n, double sd, double tau) {
  char name[64];
  std::snprintf(name, sizeof name, "n %d, sd %.1f, tau %g", n, sd, tau);
  return Cell{name, n, sd, tau, 0.4, 0.6, 0.2, 0.55, 0.45, 0.8};
}

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (const int n : {100, 200, 500})
    for (const double sd : {0.2, 0.5})
      for (const double tau : {0.0, 2.0, 5.0}) cells.push_back(grid_cell(n, sd, tau));
  // An abrupt true ramp: duration one mean spacing.
  for (const double sd : {0.2, 0.5}) {
    Cell c = grid_cell(200, sd, 2.0);
    c.name = "abrupt, n 200, sd " + std::string(sd == 0.2 ? "0.2" : "0.5") + ", tau 2";
    c.ta = 0.5 - 0.5 / 200.0;
    c.tb = 0.5 + 0.5 / 200.0;
    cells.push_back(c);
  }
  // A transition close to the edge of the search rectangle: t1 searched in [70, 130], t2 in
  // [90, 150], the true t1 five spacings inside the rectangle's left edge.
  for (const double sd : {0.2, 0.5}) {
    Cell c = grid_cell(200, sd, 2.0);
    c.name = "edge, n 200, sd " + std::string(sd == 0.2 ? "0.2" : "0.5") + ", tau 2";
    c.ta = 0.375;
    c.tb = 0.575;
    c.r1l = 0.35, c.r1r = 0.65, c.r2l = 0.45, c.r2r = 0.75;
    cells.push_back(c);
  }
  // The truths beyond AR(1), on the design: sd 0.3, the ramp 0.4..0.6 of the span.
  for (const int n : {200, 500})
    for (const NoiseTruth& z : noise_truths()) {
      Cell c = grid_cell(n, 0.3, 0.0);
      c.name = z.label + ", n " + std::to_string(n) + ", sd 0.3";
      c.noise = z;
      cells.push_back(c);
    }
  return cells;
}

struct Series {
  std::vector<float> t, x;
  double true_[kParams];
  float r1l, r1r, r2l, r2r;  // the rectangle in time
};

Series draw_series(const Cell& c, std::uint64_t seed) {
  Normal g(seed);
  Series s;
  s.t.resize(c.n);
  s.x.resize(c.n);
  double t = 0.0;
  for (int k = 0; k < c.n; ++k) {
    t += 0.5 + g.uniform();
    s.t[k] = float(t);
  }
  const double ta = c.ta * c.n, tb = c.tb * c.n;
  if (c.noise.kind != NoiseTruth::ar1) {
    const std::vector<double> tt(s.t.begin(), s.t.end());
    std::vector<double> z(c.n);
    for (double& v : z) v = g();
    const std::vector<double> e = truth_noise(c.noise, tt, c.sd, ta, tb, z, g);
    for (int k = 0; k < c.n; ++k) s.x[k] = float(truth_signal(c.noise, tt[k], ta, tb) + e[k]);
  } else {
  double e = 0.0;
  for (int k = 0; k < c.n; ++k) {
    const double z = g();
    if (k == 0 || c.tau <= 0.0) {
      e = c.sd * z;
    } else {
      const double a = std::exp(-(double(s.t[k]) - double(s.t[k - 1])) / c.tau);
      e = a * e + c.sd * std::sqrt(1.0 - a * a) * z;
    }
    const double tk = s.t[k];
    const double ramp = tk <= ta ? 0.0 : tk >= tb ? 1.0 : (tk - ta) / (tb - ta);
    s.x[k] = float(ramp + e);
  }
  }
  s.true_[0] = ta, s.true_[1] = 0.0, s.true_[2] = tb, s.true_[3] = 1.0;
  s.true_[4] = tb - ta, s.true_[5] = 0.5 * (ta + tb);
  const double span = double(s.t[c.n - 1]) - double(s.t[0]);
  auto at = [&](double f) { return float(double(s.t[0]) + f * span); };
  s.r1l = at(c.r1l), s.r1r = at(c.r1r), s.r2l = at(c.r2l), s.r2r = at(c.r2r);
  if (c.r1l == 0.0) s.r1l = s.t[0];
  if (c.r2l == 0.0) s.r2l = s.t[0];
  if (c.r1r == 1.0) s.r1r = s.t[c.n - 1];
  if (c.r2r == 1.0) s.r2r = s.t[c.n - 1];
  return s;
}

// The methods compared; each gives a nominal 95 % interval per parameter.
enum Method {
  kMbbSe,          // block bootstrap estimate +- 1.96 se (the program's report)
  kMbbPercentile,  // the same resamples, 2.5 and 97.5 % points
  kMbbScaledSe,    // block bootstrap of residuals scaled by sqrt(n / (n - 4)), +- 1.96 se
  kParPercentile,  // parametric AR(1) bootstrap, percentile of the refits
  kParBasic,       // the same, basic (reflected) form
  kProfile,        // profile sum-of-squares inversion, fixed critical value
  kProfileNull,    // the same, critical values of the change points under the constrained null
                   // (the calibrated intervals of the program)
  kPosterior,      // the grid posterior's credible interval, tau integrated (the program's)
  kPosteriorFixed, // the same, tau fixed at the restricted-likelihood estimate about the fit
  kMethods
};
const char* const kMethodNames[kMethods] = {"mbb-se",       "mbb-percentile", "mbb-scaled-se",
                                            "par-percentile", "par-basic",    "profile",
                                            "profile-null", "posterior",      "posterior-fixed"};

struct Outcome {
  double est[kParams];
  ParameterInterval iv[kMethods][kParams];
  bool abrupt = false, edge = false;
  double seconds[kMethods] = {};
  double tau_fit = NAN, tau_world = NAN, sigma_world = NAN;  // the calibrated world's noise
  int chosen = -1;  // the world's noise model (brelvan::NoiseModelKind)
  bool spread_warned = false;  // the intervals warned of a spread that differs across the ramp
  bool sd_ramp = false;        // --sd-auto found the spreads different and fitted with a ramp
  double tau_posterior = NAN;  // the posterior mean of tau (integrated grid)
  double tau_fixed = NAN;      // the restricted-likelihood tau of posterior-fixed
};

// The 95 % credible limits of parameter p (kNames' order) of a posterior.
ParameterInterval credible95(const brelvan::posterior::Posterior& q, int p) {
  const brelvan::posterior::Quantiles* by[kParams] = {&q.t1, &q.x1, &q.t2,
                                                      &q.x2, &q.duration, &q.midpoint};
  return {by[p]->lo95, by[p]->hi95};
}

ParameterInterval get(const IntervalSet& s, int p) { return brelvan::parameter_member(s, p); }

// A calibrated 95 % interval as coverage counts it: a bound the data do not determine (not a
// number there) claims nothing on its side, and holds any truth beyond it.
ParameterInterval get_calibrated(const brelvan::CalibratedIntervals& ci, int p) {
  ParameterInterval v = get(ci.level95, p);
  const brelvan::BoundReasons& why = brelvan::parameter_member(ci.unbounded95, p);
  if (why.lower) v.lower = -std::numeric_limits<double>::infinity();
  if (why.upper) v.upper = std::numeric_limits<double>::infinity();
  return v;
}

// Standard deviation with divisor B, as the bootstrap stage gives for duration and midpoint.
float spread_over_b(const float* v, int B) {
  double sum = 0.0;
  for (int i = 0; i < B; ++i) sum += double(v[i]);
  const double mean = sum / B;
  double sq = 0.0;
  for (int i = 0; i < B; ++i) {
    const double d = double(v[i]) - mean;
    sq += d * d;
  }
  return float(std::sqrt(sq / B));
}

// Residual statistics as the diagnostics stage computes them (divisor nreg - 5).
void standardise(const float* r, int n, float* rs) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += double(r[i]);
  const double mean = sum / n;
  double sq = 0.0;
  for (int i = 0; i < n; ++i) sq += (double(r[i]) - mean) * (double(r[i]) - mean);
  const double sd = std::sqrt(sq / (n - 5));
  for (int i = 0; i < n; ++i) rs[i] = float((double(r[i]) - mean) / sd);
}

struct Options {
  int reps = 2000;
  int boot = 1000;
  int sims = 0;  // 0: the library's default
  int threads = 0;
  std::uint64_t seed = 20261222u;
  std::vector<bool> methods = std::vector<bool>(kMethods, true);
  int bias_rounds = -1;  // -1: the library's default
  int null_sims = 0;     // 0: the library's default
  bool least_squares_noise = false;  // the noise of the residuals' least-squares AR(1) fit
  bool golden = false;               // golden sections for the noise fits' coefficient
  bool full_series = false;          // no stretch sums in the calibrated intervals' series
  double bias_tolerance = -1.0;      // < 0: the library's default
  bool no_jitter = false, oracle_tau = false;  // studies of the calibrated world
  brelvan::NoiseModelKind noise_model = brelvan::NoiseModelKind::automatic;
  bool oracle_noise = false;  // the world given the truth's power-law or oscillator noise
  bool sd_auto = false;       // the standard deviation as brelvan fit --sd auto chooses it
};

void quantile_pair(std::vector<float>& v, double lo_p, double hi_p, double& lo, double& hi) {
  std::sort(v.begin(), v.end());
  const int B = int(v.size());
  auto q = [&](double p) {
    // Linear interpolation between order statistics.
    const double h = p * (B - 1);
    const int k = int(std::floor(h));
    const double f = h - k;
    return k + 1 < B ? double(v[k]) * (1.0 - f) + double(v[k + 1]) * f : double(v[B - 1]);
  };
  lo = q(lo_p);
  hi = q(hi_p);
}

// One replication through the program's pipeline and the calibrated intervals.
Outcome replicate(const Cell& c, const Options& o, int index, brelvan::BootstrapScratch& scratch) {
  // FNV-1a of the cell's name: the same streams with every compiler and library.
  std::uint64_t name_hash = 14695981039346656037ull;
  for (const char ch : c.name) name_hash = (name_hash ^ std::uint8_t(ch)) * 1099511628211ull;
  const std::uint64_t seed = o.seed * 1000003u + std::uint64_t(index) * 7919u +
                             (name_hash & 0xffffffu);
  const Series s = draw_series(c, seed);
  const int n = c.n;
  // A constant standard deviation: the fit, the residuals and the bootstrap do not depend on its
  // value (the weights scale the sum of squares, the resamples add back s times r = x - xfit).
  std::vector<float> sd(n, float(c.sd));
  std::vector<float> treg(n), xreg(n), sreg(n), wreg(n);
  int nreg = 0;
  brelvan::SrchT srch_t;
  brelvan::SrchI srch_i;
  Outcome out;
  brelvan::Fitres f;
  double est[kParams];
  std::vector<float> xfit(n), r(n), rs(n);
  std::vector<double> w1(n), w2(n);
  brelvan::Autoco autoco;
  // The fit with the standard deviations sd, its residuals and their persistence.
  auto fit_with_sd = [&]() {
    brelvan::asstx(s.t.data(), s.x.data(), sd.data(), n, brelvan::Fitreg{s.t[0], s.t[n - 1]},
                   treg.data(), xreg.data(), sreg.data(), wreg.data(), nreg);
    if (!brelvan::search_rectangle(treg.data(), nreg, s.r1l, s.r1r, s.r2l, s.r2r, srch_t,
                                   srch_i)) {
      std::fprintf(stderr, "brelvan: no admissible search rectangle in %s\n", c.name.c_str());
      std::exit(1);
    }
    float ssq = 0.0f;
    brelvan::rfit(treg.data(), xreg.data(), wreg.data(), nreg, srch_i, f.t1, f.x1, f.t2, f.x2,
                  ssq);
    const double e[kParams] = {f.t1, f.x1, f.t2, f.x2, double(f.t2 - f.t1),
                               double((f.t1 + f.t2) * 0.5f)};
    std::copy(e, e + kParams, est);
    std::copy(e, e + kParams, out.est);
    const brelvan::FitShape shape = brelvan::fit_shape(treg.data(), nreg, srch_i, f);
    out.abrupt = shape.abrupt;
    out.edge = shape.t1_at_edge || shape.t2_at_edge;
    for (int k = 0; k < nreg; ++k) xfit[k] = brelvan::ramp_value(f, treg[k]);
    for (int k = 0; k < nreg; ++k) r[k] = (xreg[k] - xfit[k]) / sreg[k];
    standardise(r.data(), nreg, rs.data());
    brelvan::rhoest(treg.data(), rs.data(), nreg, autoco.a, autoco.tau, w1.data(), w2.data());
  };
  fit_with_sd();
  if (o.sd_auto) {
    // As brelvan fit --sd auto: where the spreads before t1 and after t2 differ, the fit again
    // with the standard deviation as a ramp from the two sides.
    const brelvan::calibration::SpreadChange test = brelvan::calibration::spread_change(
        treg.data(), r.data(), nreg, f.t1, f.t2, autoco.tau > 0.0 ? autoco.tau : 0.0);
    if (brelvan::calibration::spread_differs(test)) {
      const brelvan::Stdpar sides{f.t1, float(c.sd * test.sd_before), f.t2,
                                  float(c.sd * test.sd_after)};
      if (brelvan::acceptable_ramp(sides)) {
        brelvan::fill_std(s.t.data(), sd.data(), n, sides);
        out.sd_ramp = true;
        fit_with_sd();
      }
    }
  }

  for (int m = 0; m < kMethods; ++m)
    for (int p = 0; p < kParams; ++p) out.iv[m][p] = {NAN, NAN};

  auto run_mbb = [&](const std::vector<float>& rr, int m_se, int m_pct) {
    const Clock::time_point a = Clock::now();
    const int B = o.boot;
    const int l = brelvan::block_length(treg.data(), nreg, autoco.tau);
    std::vector<float> b[kParams];
    for (auto& v : b) v.resize(B);
    brelvan::Ran7no gen{brelvan::kBootstrapSeed};
    brelvan::block_bootstrap(treg.data(), xfit.data(), sreg.data(), rr.data(), wreg.data(), nreg,
                             l, srch_i, B, gen, b[0].data(), b[1].data(), b[2].data(),
                             b[3].data(), b[4].data(), b[5].data(), {}, 1, scratch);
    float se[kParams];
    for (int p = 0; p < 4; ++p) {
      float ave = 0.0f;
      double var = 0.0;
      brelvan::avestd(b[p].data(), B, ave, se[p], var);
    }
    se[4] = spread_over_b(b[4].data(), B);
    se[5] = spread_over_b(b[5].data(), B);
    for (int p = 0; p < kParams; ++p)
      out.iv[m_se][p] = {est[p] - 1.96 * double(se[p]), est[p] + 1.96 * double(se[p])};
    const double dt = std::chrono::duration<double>(Clock::now() - a).count();
    out.seconds[m_se] = dt;
    if (m_pct >= 0) {
      for (int p = 0; p < kParams; ++p) {
        double lo, hi;
        quantile_pair(b[p], 0.025, 0.975, lo, hi);
        out.iv[m_pct][p] = {lo, hi};
      }
      out.seconds[m_pct] = dt;
    }
  };
  if (o.methods[kMbbSe] || o.methods[kMbbPercentile])
    run_mbb(r, kMbbSe, o.methods[kMbbPercentile] ? kMbbPercentile : -1);
  if (o.methods[kMbbScaledSe]) {
    // Residuals of a four-parameter fit are smaller than the noise: scale them back.
    std::vector<float> scaled(n);
    const float factor = float(std::sqrt(double(nreg) / double(nreg - 4)));
    for (int k = 0; k < nreg; ++k) scaled[k] = r[k] * factor;
    run_mbb(scaled, kMbbScaledSe, -1);
  }
  if (o.methods[kParPercentile] || o.methods[kParBasic] || o.methods[kProfile] ||
      o.methods[kProfileNull]) {
    const Clock::time_point a = Clock::now();
    brelvan::IntervalOptions io;
    if (o.sims > 0) io.simulations = o.sims;
    if (o.bias_rounds >= 0) io.bias_rounds = o.bias_rounds;
    io.jitter = !o.no_jitter;
    if (o.oracle_tau) io.tau_override = c.tau;
    io.constrained_null = o.methods[kProfileNull];
    io.restricted_likelihood = !o.least_squares_noise;
    io.brent = !o.golden;
    io.block_sums = !o.full_series;
    if (o.bias_tolerance >= 0.0) io.bias_tolerance = o.bias_tolerance;
    if (o.null_sims > 0) io.null_simulations = o.null_sims;
    io.noise_model = o.noise_model;
    io.spread_test = !o.sd_auto;
    brelvan::NoiseModelFit oracle;
    oracle.sigma = 1.0;  // the weights are 1 / sd^2 of the truth
    oracle.tau = c.noise.damping, oracle.period = c.noise.period, oracle.beta = c.noise.beta;
    oracle.kind = c.noise.kind == NoiseTruth::power_law ? brelvan::NoiseModelKind::power_law
                                                        : brelvan::NoiseModelKind::oscillator;
    if (o.oracle_noise && (c.noise.kind == NoiseTruth::power_law ||
                           c.noise.kind == NoiseTruth::oscillator))
      io.world_override = &oracle;
    const brelvan::CalibratedIntervals ci = brelvan::calibrated_intervals(
        treg.data(), xreg.data(), wreg.data(), nreg, srch_i, f, std::uint64_t(index) + 1u, 1, io);
    const double dt = std::chrono::duration<double>(Clock::now() - a).count();
    for (int p = 0; p < kParams; ++p) {
      out.iv[kProfile][p] = get(ci.fixed95, p);
      out.iv[kParPercentile][p] = get(ci.percentile95, p);
      out.iv[kParBasic][p] = get(ci.basic95, p);
      out.iv[kProfileNull][p] = get_calibrated(ci, p);
    }
    out.seconds[kProfile] = out.seconds[kParPercentile] = out.seconds[kParBasic] = dt;
    out.seconds[kProfileNull] = dt;
    out.tau_fit = ci.tau_fit;
    out.tau_world = ci.tau;
    out.sigma_world = ci.sigma;
    out.chosen = int(ci.noise_model.chosen);
    for (const std::string& w : ci.warnings)
      if (w.find("spread after t2") != std::string::npos) out.spread_warned = true;
  }
  auto run_posterior = [&](int m, const brelvan::posterior::TauChoice& tau) {
    const Clock::time_point a = Clock::now();
    const brelvan::posterior::Posterior q = brelvan::posterior::ramp_posterior(
        treg.data(), xreg.data(), wreg.data(), nreg, srch_i, tau);
    out.seconds[m] = std::chrono::duration<double>(Clock::now() - a).count();
    // A posterior without weight claims nothing: its NaN limits hold no truth.
    for (int p = 0; p < kParams; ++p) out.iv[m][p] = credible95(q, p);
    if (m == kPosterior && q.valid) {
      double mean = 0.0;
      for (std::size_t k = 0; k < q.taus.size(); ++k) mean += q.taus[k] * q.tau_mass[k];
      out.tau_posterior = mean;
    }
  };
  if (o.methods[kPosterior]) run_posterior(kPosterior, brelvan::engine::default_posterior_tau());
  if (o.methods[kPosteriorFixed]) {
    // The restricted-likelihood AR(1) estimate about the fitted ramp, as the calibrated
    // intervals start from (before their bias correction).
    namespace cal = brelvan::calibration;
    cal::Design d = cal::make_design(treg.data(), wreg.data(), nreg, srch_i);
    d.restricted = true;
    std::vector<double> xd(xreg.begin(), xreg.begin() + nreg);
    cal::Values v;
    cal::load_values(d, xd.data(), v);
    const cal::Noise noise = cal::fitted_noise(d, xd.data(), v.c, cal::Ramp{f.t1, f.x1, f.t2, f.x2});
    brelvan::posterior::TauChoice tau;
    tau.integrate = false;
    tau.fixed = std::isfinite(noise.tau) && noise.tau > 0.0 ? noise.tau : 0.0;
    out.tau_fixed = tau.fixed;
    run_posterior(kPosteriorFixed, tau);
  }
  return out;
}

struct Wilson {
  double rate, lo, hi;
};
Wilson wilson(int hits, int total) {
  if (total == 0) return {NAN, NAN, NAN};
  const double z = 1.959963984540054, nn = total, ph = hits / nn;
  const double den = 1.0 + z * z / nn;
  const double centre = (ph + z * z / (2.0 * nn)) / den;
  const double half = z * std::sqrt(ph * (1.0 - ph) / nn + z * z / (4.0 * nn * nn)) / den;
  return {100.0 * ph, 100.0 * (centre - half), 100.0 * (centre + half)};
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

bool covers(const ParameterInterval& iv, double truth) {
  return iv.lower <= truth && truth <= iv.upper;
}

void report(const Cell& c, const Options& o, const std::vector<Outcome>& res, double wall) {
  const int R = int(res.size());
  int abrupt = 0, edge = 0;
  for (const Outcome& x : res) abrupt += x.abrupt, edge += x.edge;
  const Series s0 = draw_series(c, 0);  // the truth does not depend on the draw
  std::printf("\n== %s: ramp %.1f..%.1f, %d replications, B = %d; near-abrupt fits %.1f %%, "
              "fits at the rectangle's edge %.1f %%; wall %.1f s\n",
              c.name.c_str(), s0.true_[0], s0.true_[2], R, o.boot, 100.0 * abrupt / R,
              100.0 * edge / R, wall);
  // True central 95 % width from the estimates themselves.
  double truew[kParams];
  for (int p = 0; p < kParams; ++p) {
    std::vector<float> e(R);
    for (int k = 0; k < R; ++k) e[k] = float(res[k].est[p]);
    double lo, hi;
    quantile_pair(e, 0.025, 0.975, lo, hi);
    truew[p] = hi - lo;
  }
  if (o.sd_auto) {
    int ramp = 0;
    for (const Outcome& x : res) ramp += x.sd_ramp;
    std::printf("standard deviation as a ramp (spreads before t1 and after t2 differ at 1 %%): "
                "%d of %d series, %.1f %%\n", ramp, R, 100.0 * ramp / R);
  }
  if (o.methods[kProfile] || o.methods[kProfileNull]) {
    double tf = 0.0, tw = 0.0, sw = 0.0;
    for (const Outcome& x : res) tf += x.tau_fit, tw += x.tau_world, sw += x.sigma_world;
    std::printf("calibrated world: mean tau estimated %.3f, after bias correction %.3f (truth "
                "%g); mean sigma of the weighted residuals %.4f (truth 1)\n",
                tf / R, tw / R, c.tau, sw / R);
    int count[4] = {}, spread = 0;
    for (const Outcome& x : res) {
      if (x.chosen >= 0 && x.chosen < 4) ++count[x.chosen];
      spread += x.spread_warned;
    }
    std::printf("noise model of the world: ar1 %.1f %%, power-law %.1f %%, oscillator %.1f %%; "
                "warned of a change of spread %.1f %%",
                100.0 * count[1] / R, 100.0 * count[2] / R, 100.0 * count[3] / R,
                100.0 * spread / R);
    std::printf("\n");
  }
  if (o.methods[kPosterior] || o.methods[kPosteriorFixed]) {
    double tp = 0.0, tx = 0.0;
    int np = 0, nx = 0;
    for (const Outcome& x : res) {
      if (std::isfinite(x.tau_posterior)) tp += x.tau_posterior, ++np;
      if (std::isfinite(x.tau_fixed)) tx += x.tau_fixed, ++nx;
    }
    std::printf("posterior: mean of the posterior mean of tau %.3f (%d series), mean restricted-"
                "likelihood tau %.3f (%d series; truth %g)\n",
                np ? tp / np : NAN, np, nx ? tx / nx : NAN, nx, c.tau);
  }
  std::printf("%-15s %-9s %6s %15s %8s %8s %7s %7s %9s\n", "method", "param", "cover",
              "wilson95", "medwidth", "truewid", "abrupt", "edge", "s/series");
  for (int m = 0; m < kMethods; ++m) {
    if (!o.methods[m]) continue;
    double secs = 0.0;
    for (const Outcome& x : res) secs += x.seconds[m];
    for (int p = 0; p < kParams; ++p) {
      int hit = 0, hit_a = 0, hit_e = 0;
      std::vector<double> widths;
      for (const Outcome& x : res) {
        const bool h = covers(x.iv[m][p], s0.true_[p]);
        hit += h;
        if (x.abrupt) hit_a += h;
        if (x.edge) hit_e += h;
        widths.push_back(x.iv[m][p].upper - x.iv[m][p].lower);
      }
      const Wilson w = wilson(hit, R);
      char ab[16] = "-", ed[16] = "-";
      if (abrupt) std::snprintf(ab, sizeof ab, "%.1f", 100.0 * hit_a / abrupt);
      if (edge) std::snprintf(ed, sizeof ed, "%.1f", 100.0 * hit_e / edge);
      std::printf("%-15s %-9s %6.1f  [%5.1f, %5.1f] %8.3f %8.3f %7s %7s %9.4f\n",
                  kMethodNames[m], kNames[p], w.rate, w.lo, w.hi, median(widths), truew[p], ab,
                  ed, secs / R);
    }
  }
  std::fflush(stdout);
}

void run_cell(const Cell& c, const Options& o) {
  std::vector<Outcome> res(o.reps);
  std::atomic<int> next{0};
  const Clock::time_point a = Clock::now();
  auto work = [&]() {
    brelvan::BootstrapScratch scratch = brelvan::make_bootstrap_scratch(c.n, 1);
    for (int k; (k = next.fetch_add(1)) < o.reps;) res[k] = replicate(c, o, k, scratch);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < o.threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  report(c, o, res, std::chrono::duration<double>(Clock::now() - a).count());
}

// The calibrated intervals of one 200-point series (sd 0.5, tau 5) on one and on all threads,
// as a user would wait for them: over the grid's rectangle and over the whole series (the
// largest rectangle, 19 900 candidate pairs).
void cost(const Options& o) {
  for (const bool whole : {false, true}) {
    Cell c = grid_cell(200, 0.5, 5.0);
    if (whole) c.r1l = 0.0, c.r1r = 1.0, c.r2l = 0.0, c.r2r = 1.0;
    const Series s = draw_series(c, 12345u);
    const int n = c.n;
    std::vector<float> sd(n, 0.5f), treg(n), xreg(n), sreg(n), wreg(n);
    int nreg = 0;
    brelvan::asstx(s.t.data(), s.x.data(), sd.data(), n, brelvan::Fitreg{s.t[0], s.t[n - 1]},
                   treg.data(), xreg.data(), sreg.data(), wreg.data(), nreg);
    brelvan::SrchT st;
    brelvan::SrchI si;
    brelvan::search_rectangle(treg.data(), nreg, s.r1l, s.r1r, s.r2l, s.r2r, st, si);
    brelvan::Fitres f;
    float ssq;
    brelvan::rfit(treg.data(), xreg.data(), wreg.data(), nreg, si, f.t1, f.x1, f.t2, f.x2, ssq);
    for (const bool constrained : {true, false}) {
      brelvan::IntervalOptions io;
      if (o.sims > 0) io.simulations = o.sims;
      io.constrained_null = constrained;
      io.noise_model = o.noise_model;
      const int null_sims = constrained ? 8 * io.null_tests * io.null_simulations : 0;
      for (int threads : {1, o.threads}) {
        double best = INFINITY;
        brelvan::CalibratedIntervals ci;
        for (int rep = 0; rep < 3; ++rep) {
          const Clock::time_point a = Clock::now();
          ci = brelvan::calibrated_intervals(treg.data(), xreg.data(), wreg.data(), nreg, si, f,
                                             7u, threads, io);
          best = std::fmin(best, std::chrono::duration<double>(Clock::now() - a).count());
        }
        const bool ar1 = ci.noise_model.chosen == brelvan::NoiseModelKind::ar1;
        std::printf("calibrated intervals (%s, noise %s of %s), n = 200, %s rectangle, %d + %d + "
                    "%d simulations, %2d threads: %.3f s (fastest of 3; t1 95 %% [%.3f, %.3f])\n",
                    ci.method.c_str(), brelvan::noise_model_name(ci.noise_model.chosen),
                    brelvan::noise_model_name(o.noise_model),
                    whole ? "whole-series" : "grid's", io.simulations,
                    ar1 ? io.bias_rounds * io.calibration_simulations : 0, null_sims, threads,
                    best, ci.level95.t1.lower, ci.level95.t1.upper);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.threads = int(std::max(1u, std::thread::hardware_concurrency()));
  bool quick = false, do_cost = false;
  std::string cells_arg, methods_arg, rect_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "brelvan: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") quick = true;
    else if (a == "--cost") do_cost = true;
    else if (a == "--reps") o.reps = std::atoi(value().c_str());
    else if (a == "--boot") o.boot = std::atoi(value().c_str());
    else if (a == "--sims") o.sims = std::atoi(value().c_str());
    else if (a == "--threads") o.threads = std::atoi(value().c_str());
    else if (a == "--seed") o.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--cells") cells_arg = value();
    else if (a == "--methods") methods_arg = value();
    else if (a == "--rect") rect_arg = value();
    else if (a == "--bias-rounds") o.bias_rounds = std::atoi(value().c_str());
    else if (a == "--null-sims") o.null_sims = std::atoi(value().c_str());
    else if (a == "--no-jitter") o.no_jitter = true;
    else if (a == "--least-squares-noise") o.least_squares_noise = true;
    else if (a == "--golden") o.golden = true;
    else if (a == "--full-series") o.full_series = true;
    else if (a == "--bias-tolerance") o.bias_tolerance = std::atof(value().c_str());
    else if (a == "--oracle-tau") o.oracle_tau = true;
    else if (a == "--oracle-noise") o.oracle_noise = true;
    else if (a == "--sd-auto") o.sd_auto = true;
    else if (a == "--noise-model") {
      const std::string m = value();
      if (!brelvan::noise_model_of(m, o.noise_model)) {
        std::fprintf(stderr, "brelvan: unknown noise model %s\n", m.c_str());
        return 2;
      }
    }
    else {
      std::fprintf(stderr, "brelvan: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.reps < 1 || o.boot < 2 || o.threads < 1) {
    std::fprintf(stderr, "brelvan: --reps, --boot and --threads need positive counts\n");
    return 2;
  }
  if (do_cost) {
    cost(o);
    return 0;
  }
  if (!methods_arg.empty()) {
    o.methods.assign(kMethods, false);
    std::stringstream ss(methods_arg);
    for (std::string m; std::getline(ss, m, ',');) {
      bool found = false;
      for (int k = 0; k < kMethods; ++k)
        if (m == kMethodNames[k]) o.methods[k] = true, found = true;
      if (!found) {
        std::fprintf(stderr, "brelvan: unknown method %s\n", m.c_str());
        return 2;
      }
    }
  }
  std::vector<Cell> cells = all_cells();
  if (quick) {
    o.reps = 200;
    cells = {grid_cell(200, 0.2, 0.0), grid_cell(200, 0.2, 5.0), grid_cell(200, 0.5, 0.0),
             grid_cell(200, 0.5, 5.0)};
  }
  if (!cells_arg.empty()) {
    // Indices into the full list, comma separated.
    std::vector<Cell> all = all_cells(), chosen;
    std::stringstream ss(cells_arg);
    for (std::string m; std::getline(ss, m, ',');) {
      const int k = std::atoi(m.c_str());
      if (k < 0 || k >= int(all.size())) {
        std::fprintf(stderr, "brelvan: no cell %s (0..%d)\n", m.c_str(), int(all.size()) - 1);
        return 2;
      }
      chosen.push_back(all[k]);
    }
    cells = chosen;
  }
  if (!rect_arg.empty()) {
    // The grid's rectangle as fractions of the span: t1 in [a, b], t2 in [c, d].
    double f[4];
    if (std::sscanf(rect_arg.c_str(), "%lf,%lf,%lf,%lf", &f[0], &f[1], &f[2], &f[3]) != 4) {
      std::fprintf(stderr, "brelvan: --rect needs four fractions a,b,c,d\n");
      return 2;
    }
    for (Cell& c : cells)
      if (c.name.rfind("n ", 0) == 0) c.r1l = f[0], c.r1r = f[1], c.r2l = f[2], c.r2r = f[3];
  }
  std::printf("coverage of nominal 95 %% intervals; seed %llu, %d threads; noise model %s%s%s\n",
              (unsigned long long)o.seed, o.threads, brelvan::noise_model_name(o.noise_model),
              o.oracle_noise ? " (oracle where the truth has one)" : "",
              o.sd_auto ? "; standard deviation auto" : "");
  for (const Cell& c : cells) run_cell(c, o);
  return 0;
}
