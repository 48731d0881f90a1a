// Coverage of the lag intervals of brelvan lag on synthetic pairs whose lag is known.
//
// Each replication draws two ramps of height 1, A from ta to tb and B the same shifted by
// kLag time units, with AR(1) noise (standard deviation sd, persistence time tau) whose two
// innovations have correlation rho, on uneven times (gaps uniform in 0.5..1.5): either the same
// times for both ("shared") or times of their own ("different"; the noise is then the pair
// process on the union of the times, each series taking its own). The pair is analysed as
// brelvan lag does (events::analyse_pair with the default choices and B resamples, calibrated
// intervals off: the lag intervals come from the resampled pairs alone), and the table counts
// how often the 90 % and 95 % intervals of the lags of t1, t2 and the midpoint hold kLag, with
// the Wilson 95 % interval of that rate and the median interval width.
//
// Methods (--methods, comma separated; default all): bootstrap, the percentiles of the resampled
// lags (brelvan lag); posterior, the lag distribution of brelvan lag --estimator posterior
// (events::shared_noise_lags: each series' exact grid posterior with tau fixed at the
// restricted-likelihood estimate about its fit, the lag the convolution of the two marginals,
// its spread about the median shrunk by the share of its variance that the noise the two
// residual series share cancels); posterior-fixed, the same without the shrinking (the fits
// independent); posterior-integrated (not run by default), the convolution of the marginals of
// the fits' own posteriors, tau integrated; posterior-calibrated (not run by default), the
// posterior-fixed lag at levels chosen in the simulated AR(1) world of the pair:
// --cal-sims pairs drawn around the two least-squares ramps with independent AR(1) noise of the
// restricted-likelihood spread and persistence, each analysed the same way, the probability
// the simulated lag distribution gives below the world's own lag (half the mass at it) taken
// for every pair, and the observed distribution's quantiles at the 5 and 95 % (2.5 and 97.5 %)
// points of those probabilities as the 90 % (95 %) interval.
//
// Replications run in parallel, each drawn from the seed and its index with its bootstrap on
// one thread, so the table is the same for any number of threads.
//
//   brelvan_lag_coverage [--reps R] [--boot B] [--n N] [--threads T] [--seed S]
//                        [--methods bootstrap,posterior,posterior-fixed,posterior-integrated,
//                                   posterior-calibrated] [--cal-sims M]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/error.h"
#include "events/distribution.h"
#include "events/lag.h"
#include "regression/fitcurve.h"
#include "intervals/noise.h"
#include "posterior/posterior.h"

namespace {

using brelvan::engine::Series;

constexpr double kLag = 10.0;
constexpr double kPi = 3.14159265358979323846;

enum Method {
  kBootstrap,
  kPosterior,
  kPosteriorFixed,
  kPosteriorIntegrated,
  kPosteriorCalibrated,
  kMethods
};
const char* const kMethodNames[kMethods] = {"bootstrap", "posterior", "posterior-fixed",
                                            "posterior-integrated", "posterior-calibrated"};

struct Options {
  int reps = 500, boot = 500, n = 200, threads = 0;
  std::uint64_t seed = 20261222;
  bool methods[kMethods] = {true, true, true, false, false};
  int cal_sims = 100;  // simulated pairs per event of posterior-calibrated
};

struct Cell {
  const char* name;
  double rho;
  bool shared;
};

// Standard normal pairs by Box-Muller on the 64-bit Mersenne twister, whose sequence the
// standard fixes (the library's normal distribution is not fixed).
struct Normal {
  std::mt19937_64 gen;
  explicit Normal(std::uint64_t seed) : gen(seed) {}
  double uniform() { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53; }
  void pair(double& a, double& b) {
    const double r = std::sqrt(-2.0 * std::log(uniform())), phi = 2.0 * kPi * uniform();
    a = r * std::cos(phi);
    b = r * std::sin(phi);
  }
};

double ramp(double t, double ta, double tb) {
  if (t <= ta) return 0.0;
  if (t >= tb) return 1.0;
  return (t - ta) / (tb - ta);
}

struct Draw {
  Series a, b;
};

// The ramps span a fifth of the series in its middle: A from 0.4 n to 0.5 n.
Draw draw(const Cell& c, const Options& o, int index) {
  Normal g(o.seed * 1000003u + static_cast<std::uint64_t>(index) * 7919u + (c.shared ? 1 : 2) +
           static_cast<std::uint64_t>(c.rho * 100.0) * 13u);
  const double sd = 0.25, tau = 3.0;
  const double ta = 0.4 * o.n, tb = 0.5 * o.n;
  // Times: shared, or two sequences; the union in order, with which series each belongs to.
  struct Point {
    double t;
    int who;  // 1: A, 2: B, 3: both
  };
  std::vector<Point> points;
  auto times = [&](int who) {
    double t = 0.0;
    for (int k = 0; k < o.n; ++k) {
      t += 0.5 + g.uniform();
      points.push_back({t, who});
    }
  };
  if (c.shared) {
    times(3);
  } else {
    times(1);
    times(2);
    std::sort(points.begin(), points.end(), [](const Point& p, const Point& q) { return p.t < q.t; });
  }
  Draw d;
  d.a.path = "A";
  d.b.path = "B";
  double za = 0.0, zb = 0.0, last = 0.0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    double e1 = 0.0, e2 = 0.0;
    g.pair(e1, e2);
    const double ea = e1, eb = c.rho * e1 + std::sqrt(1.0 - c.rho * c.rho) * e2;
    if (k == 0) {
      za = ea, zb = eb;
    } else {
      const double phi = std::exp(-(points[k].t - last) / tau), s = std::sqrt(1.0 - phi * phi);
      za = phi * za + s * ea;
      zb = phi * zb + s * eb;
    }
    last = points[k].t;
    const float t = static_cast<float>(points[k].t);
    if (points[k].who & 1) {
      d.a.t.push_back(t);
      d.a.x.push_back(static_cast<float>(ramp(points[k].t, ta, tb) + sd * za));
    }
    if (points[k].who & 2) {
      d.b.t.push_back(t);
      d.b.x.push_back(static_cast<float>(ramp(points[k].t, ta + kLag, tb + kLag) + sd * zb));
    }
  }
  return d;
}

struct Outcome {
  bool ok = false, joint = false;
  bool in90[kMethods][3] = {}, in95[kMethods][3] = {};
  double width90[kMethods][3] = {}, width95[kMethods][3] = {};
  double seconds[kMethods] = {};
  double rho = 0.0, scale[3] = {};  // posterior: the estimated cross-correlation, the shrinking
};

void record(Outcome& out, int m, const brelvan::events::Lag* const lags[3]) {
  for (int k = 0; k < 3; ++k) {
    out.in90[m][k] = lags[k]->p5 <= kLag && kLag <= lags[k]->p95;
    out.in95[m][k] = lags[k]->p2_5 <= kLag && kLag <= lags[k]->p97_5;
    out.width90[m][k] = static_cast<double>(lags[k]->p95) - lags[k]->p5;
    out.width95[m][k] = static_cast<double>(lags[k]->p97_5) - lags[k]->p2_5;
  }
}

// A series of the fit's world: its ramp at its times plus s_k sigma z_k, z stationary AR(1).
Series simulated(const brelvan::engine::Fit& f, const brelvan::RampNoise& noise, Normal& g) {
  Series s;
  s.t.assign(f.treg.begin(), f.treg.begin() + f.nreg);
  s.x.resize(s.t.size());
  double z = 0.0, spare = 0.0;
  bool have = false;
  for (int k = 0; k < f.nreg; ++k) {
    double e;
    if (have) {
      e = spare, have = false;
    } else {
      g.pair(e, spare);
      have = true;
    }
    const double phi =
        k == 0 || !(noise.tau > 0.0) ? 0.0 : std::exp(-(double(s.t[k]) - s.t[k - 1]) / noise.tau);
    z = k == 0 ? e : phi * z + std::sqrt(1.0 - phi * phi) * e;
    const double ramp = brelvan::ramp_value(f.fitres, s.t[k]);
    s.x[k] = static_cast<float>(ramp + double(f.sreg[k]) * noise.sigma * z);
  }
  return s;
}

// The lags of the two posteriors with tau fixed at each one's estimate, the fits independent.
brelvan::events::EventLags fixed_tau_lags(brelvan::engine::Result a, brelvan::engine::Result b) {
  a.posterior = brelvan::events::fixed_tau_posterior(a.fit, brelvan::events::lag_noise(a.fit).tau);
  b.posterior = brelvan::events::fixed_tau_posterior(b.fit, brelvan::events::lag_noise(b.fit).tau);
  return brelvan::events::posterior_event_lags(a, b);
}

// The lags of the two posteriors as the fits give them (tau integrated), the fits independent.
brelvan::events::EventLags integrated_tau_lags(brelvan::engine::Result a,
                                               brelvan::engine::Result b) {
  a.posterior = brelvan::engine::posterior_of(a.fit, true);
  b.posterior = brelvan::engine::posterior_of(b.fit, true);
  return brelvan::events::posterior_event_lags(a, b);
}

// P(D < v) + P(D = v) / 2.
double mid_cdf(const brelvan::events::LagDistribution& d, double v) {
  double below = 0.0, at = 0.0;
  for (std::size_t i = 0; i < d.value.size(); ++i) {
    if (d.value[i] < v) below += d.mass[i];
    else if (d.value[i] == v) at += d.mass[i];
  }
  return below + 0.5 * at;
}

double interpolated(const std::vector<double>& sorted, double p) {
  const double h = p * double(sorted.size() - 1);
  const std::size_t k = static_cast<std::size_t>(std::floor(h));
  return k + 1 < sorted.size() ? sorted[k] + (h - k) * (sorted[k + 1] - sorted[k]) : sorted.back();
}

// The posterior-fixed lags of the pair (a, b) at the levels its simulated world calls for.
void calibrated_lags(const brelvan::engine::Result& a, const brelvan::engine::Result& b,
                     const brelvan::events::EventLags& observed, const Options& o, int index,
                     brelvan::events::Lag out[3]) {
  const brelvan::RampNoise na = brelvan::events::lag_noise(a.fit);
  const brelvan::RampNoise nb = brelvan::events::lag_noise(b.fit);
  const auto mid = [](const brelvan::Fitres& f) { return 0.5 * (double(f.t1) + double(f.t2)); };
  const double truth[3] = {double(b.fit.fitres.t1) - a.fit.fitres.t1,
                           double(b.fit.fitres.t2) - a.fit.fitres.t2,
                           mid(b.fit.fitres) - mid(a.fit.fitres)};
  std::vector<double> u[3];
  Normal g(o.seed * 7777u + static_cast<std::uint64_t>(index) * 104729u + 99991u);
  for (int m = 0; m < o.cal_sims; ++m) {
    Series sa = simulated(a.fit, na, g), sb = simulated(b.fit, nb, g);
    try {
      const brelvan::engine::Result ra =
          brelvan::engine::analyse_fit(std::move(sa), brelvan::engine::FitRequest{}, 1);
      const brelvan::engine::Result rb =
          brelvan::engine::analyse_fit(std::move(sb), brelvan::engine::FitRequest{}, 1);
      const brelvan::events::EventLags e = fixed_tau_lags(ra, rb);
      const brelvan::events::LagDistribution* d[3] = {&e.p_t1, &e.p_t2, &e.p_midpoint};
      for (int k = 0; k < 3; ++k) u[k].push_back(mid_cdf(*d[k], truth[k]));
    } catch (const brelvan::FatalError&) {
    }
  }
  const brelvan::events::LagDistribution* d[3] = {&observed.p_t1, &observed.p_t2,
                                                  &observed.p_midpoint};
  for (int k = 0; k < 3; ++k) {
    std::sort(u[k].begin(), u[k].end());
    const auto at = [&](double p) {
      return static_cast<float>(brelvan::events::quantile(*d[k], interpolated(u[k], p)));
    };
    out[k].p5 = at(0.05), out[k].p95 = at(0.95), out[k].p2_5 = at(0.025), out[k].p97_5 = at(0.975);
  }
}

Outcome replicate(const Cell& c, const Options& o, int index) {
  Outcome out;
  const Draw d = draw(c, o, index);
  brelvan::engine::BootstrapRequest boot;
  boot.B = o.methods[kBootstrap] ? o.boot : 0;
  boot.threads = 1;
  boot.intervals = false;
  // With the posterior the fits and the bootstrap are those of the default analysis: one
  // analysis gives both methods' lags.
  brelvan::engine::FitRequest request;
  if (o.methods[kPosterior]) request.estimator = brelvan::engine::Estimator::posterior;
  try {
    auto start = std::chrono::steady_clock::now();
    // Without the bootstrap and the posterior, the two least-squares fits alone.
    brelvan::events::PairAnalysis p;
    if (boot.B == 0 && !o.methods[kPosterior]) {
      p.a = brelvan::engine::analyse_fit(d.a, request, 1);
      p.b = brelvan::engine::analyse_fit(d.b, request, 1);
      p.joint = brelvan::events::same_times(p.a.fit, p.b.fit);
    } else {
      p = brelvan::events::analyse_pair(d.a, d.b, request, boot);
    }
    out.seconds[kPosterior] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (o.methods[kBootstrap]) {
      const brelvan::events::EventLags e =
          o.methods[kPosterior] ? brelvan::events::event_lags(p.a, p.b) : p.lags;
      const brelvan::events::Lag* lags[3] = {&e.t1, &e.t2, &e.midpoint};
      record(out, kBootstrap, lags);
    }
    if (o.methods[kPosterior]) {
      const brelvan::events::Lag* lags[3] = {&p.lags.t1, &p.lags.t2, &p.lags.midpoint};
      record(out, kPosterior, lags);
      out.rho = p.lags.cross_correlation;
      out.scale[0] = p.lags.scale_t1, out.scale[1] = p.lags.scale_t2;
      out.scale[2] = p.lags.scale_midpoint;
    }
    // One method's lags, timed and recorded.
    const auto timed = [&](int m, auto lags_of) {
      const auto begin = std::chrono::steady_clock::now();
      brelvan::events::EventLags e = lags_of();
      out.seconds[m] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      const brelvan::events::Lag* lags[3] = {&e.t1, &e.t2, &e.midpoint};
      record(out, m, lags);
      return e;
    };
    if (o.methods[kPosteriorIntegrated])
      timed(kPosteriorIntegrated, [&] { return integrated_tau_lags(p.a, p.b); });
    if (o.methods[kPosteriorFixed] || o.methods[kPosteriorCalibrated]) {
      const brelvan::events::EventLags e =
          timed(kPosteriorFixed, [&] { return fixed_tau_lags(p.a, p.b); });
      if (o.methods[kPosteriorCalibrated]) {
        start = std::chrono::steady_clock::now();
        brelvan::events::Lag cal[3];
        calibrated_lags(p.a, p.b, e, o, index, cal);
        out.seconds[kPosteriorCalibrated] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const brelvan::events::Lag* c3[3] = {&cal[0], &cal[1], &cal[2]};
        record(out, kPosteriorCalibrated, c3);
      }
    }
    out.joint = p.joint;
    out.ok = true;
  } catch (const brelvan::FatalError&) {
  }
  return out;
}

void wilson(int hits, int total, double& lo, double& hi) {
  const double z = 1.959963984540054, n = total, p = hits / n;
  const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
  const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n);
  lo = centre - half, hi = centre + half;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const long long v = std::atoll(argv[i + 1]);
    if (k == "--reps") o.reps = static_cast<int>(v);
    else if (k == "--boot") o.boot = static_cast<int>(v);
    else if (k == "--n") o.n = static_cast<int>(v);
    else if (k == "--threads") o.threads = static_cast<int>(v);
    else if (k == "--seed") o.seed = static_cast<std::uint64_t>(v);
    else if (k == "--cal-sims") o.cal_sims = static_cast<int>(v);
    else if (k == "--methods") {
      std::fill(o.methods, o.methods + kMethods, false);
      const std::string list = std::string(argv[i + 1]) + ",";
      for (std::size_t a = 0, b; (b = list.find(',', a)) != std::string::npos; a = b + 1) {
        const std::string name = list.substr(a, b - a);
        int m = 0;
        while (m < kMethods && name != kMethodNames[m]) ++m;
        if (m == kMethods) {
          std::fprintf(stderr, "unknown method %s\n", name.c_str());
          return 2;
        }
        o.methods[m] = true;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (o.threads <= 0) o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const Cell cells[] = {{"rho 0, shared times", 0.0, true},
                        {"rho 0.5, shared times", 0.5, true},
                        {"rho 0, different times", 0.0, false},
                        {"rho 0.5, different times", 0.5, false}};
  std::printf("lag coverage: n = %d per series, lag %.0f, ramps of 0.1 n, sd 0.25, tau 3, "
              "B = %d, %d replications per cell\n\n",
              o.n, kLag, o.boot, o.reps);
  std::printf("%-26s %-15s %-8s %-9s %8s %17s %8s %8s %17s %8s\n", "cell", "method", "lag",
              "resampled", "90 %", "Wilson 95 %", "width", "95 %", "Wilson 95 %", "width");
  const char* names[3] = {"t1", "t2", "midpoint"};
  for (const Cell& c : cells) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Outcome> res(static_cast<std::size_t>(o.reps));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < o.threads; ++t)
      pool.emplace_back([&] {
        for (int i; (i = next++) < o.reps;) res[static_cast<std::size_t>(i)] = replicate(c, o, i);
      });
    for (std::thread& t : pool) t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int ok = 0, joint = 0;
    double seconds[kMethods] = {};
    for (const Outcome& r : res) {
      ok += r.ok, joint += r.ok && r.joint;
      for (int m = 0; m < kMethods; ++m) seconds[m] += r.seconds[m];
    }
    bool first = true;
    for (int m = 0; m < kMethods; ++m) {
      if (!o.methods[m]) continue;
      for (int k = 0; k < 3; ++k) {
        int h90 = 0, h95 = 0;
        std::vector<double> w90, w95;
        for (const Outcome& r : res) {
          if (!r.ok) continue;
          h90 += r.in90[m][k], h95 += r.in95[m][k];
          w90.push_back(r.width90[m][k]), w95.push_back(r.width95[m][k]);
        }
        double l90, u90, l95, u95;
        wilson(h90, ok, l90, u90);
        wilson(h95, ok, l95, u95);
        std::printf(
            "%-26s %-15s %-8s %-9s %8.3f    [%.3f, %.3f] %8.2f %8.3f    [%.3f, %.3f] %8.2f\n",
            first ? c.name : "", k == 0 ? kMethodNames[m] : "", names[k],
            first ? (joint == ok ? "joint" : joint == 0 ? "indep." : "mixed") : "",
            double(h90) / ok, l90, u90, median(w90), double(h95) / ok, l95, u95, median(w95));
        first = false;
      }
    }
    std::printf("%-26s (%d of %d fitted, %.1f s; per pair on one thread: the analysis %.3f s, "
                "fixed-tau posteriors %.3f s, their calibration %.3f s)\n",
                "", ok, o.reps, wall, seconds[kPosterior] / ok, seconds[kPosteriorFixed] / ok,
                seconds[kPosteriorCalibrated] / ok);
    if (o.methods[kPosterior]) {
      std::vector<double> rho, scale[3];
      for (const Outcome& r : res) {
        if (!r.ok) continue;
        rho.push_back(r.rho);
        for (int k = 0; k < 3; ++k) scale[k].push_back(r.scale[k]);
      }
      std::printf("%-26s (posterior: estimated cross-correlation median %.3f; spread kept, "
                  "median: t1 %.3f, t2 %.3f, midpoint %.3f)\n",
                  "", median(rho), median(scale[0]), median(scale[1]), median(scale[2]));
    }
    std::fflush(stdout);
  }
  return 0;
}
