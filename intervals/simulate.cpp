#include "intervals/simulate.h"

#include "intervals/noise_models.h"

namespace brelvan::calibration {

namespace {

// The bias correction may at most triple a persistence time: beyond that the estimate carries no
// information on the truth and the correction would only amplify noise.
constexpr double kMaxTauFactor = 3.0;

// Draws the series truth + AR(1)(sigma, tau) noise / sqrt(w) into s.x, or the noise of the
// design's world when it has one.
void simulate(const Design& d, const Ramp& truth, double sigma, double tau, Stream& rng,
              Scratch& s) {
  s.x.resize(d.n);
  if (d.world != nullptr) {
    draw_noise(*d.world, d.n, rng, s.x.data());
    for (int k = 0; k < d.n; ++k) s.x[k] = ramp_at(truth, d.t[k]) + s.x[k] / d.sw[k];
    return;
  }
  double e = 0.0;
  for (int k = 0; k < d.n; ++k) {
    const double z = rng.normal();
    if (k == 0 || !(tau > 0.0)) {
      e = sigma * z;
    } else {
      const double a = std::exp(-(d.t[k] - d.t[k - 1]) / tau);
      e = a * e + sigma * std::sqrt(1.0 - a * a) * z;
    }
    s.x[k] = ramp_at(truth, d.t[k]) + e / d.sw[k];
  }
}

// The least-squares ramp of the loaded series and its noise estimates.
struct Fit {
  int i = 0, j = 0;
  double x1 = 0.0, x2 = 0.0, Smin = kInf;
  Noise noise;
};

// The best candidate of the series loaded into s and its noise (s.x overwritten); f.i == 0
// when no candidate is a number.
Fit best_fit(const Design& d, Scratch& s) {
  Fit f;
  for_each_candidate(d, s.v, [&](int i, int j, const Candidate& c) {
    if (c.S < f.Smin) f.Smin = c.S, f.i = i, f.j = j, f.x1 = c.x1, f.x2 = c.x2;
  });
  if (f.i == 0) return f;
  f.noise = fitted_noise(d, s.x.data(), s.v.c,
                         Ramp{d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c});
  return f;
}

}  // namespace

void simulate_statistics(const Design& d, const Ramp& centre, int i_c, int j_c, double sigma,
                         double tau, bool jitter, Stream& rng, Scratch& s, double stat[kParams],
                         double error[kParams]) {
  auto half_gap = [&](int k, int step) {
    const int m = k + step;  // 1-based neighbour
    return m < 1 || m > d.n ? 0.0 : 0.5 * (d.t[m - 1] - d.t[k - 1]);
  };
  Ramp truth = centre;
  const double lo1 = half_gap(i_c, -1), hi1 = half_gap(i_c, 1);
  const double lo2 = half_gap(j_c, -1), hi2 = half_gap(j_c, 1);
  if (jitter) {
    truth.t1 = d.t[i_c - 1] + lo1 + (hi1 - lo1) * rng.uniform();
    truth.t2 = d.t[j_c - 1] + lo2 + (hi2 - lo2) * rng.uniform();
  }
  if (!(truth.t1 < truth.t2)) truth.t1 = truth.t2 = 0.5 * (truth.t1 + truth.t2);
  simulate(d, truth, sigma, tau, rng, s);
  load_values(d, s.x.data(), s.v);
  const double truth_of[kParams] = {truth.t1, truth.x1, truth.t2, truth.x2, truth.t2 - truth.t1,
                                    0.5 * (truth.t1 + truth.t2)};
  // For each parameter the least sum reaching the truth from below and from above: the hull of
  // the confidence set holds the truth when the critical value exceeds the larger of the two.
  double below[kParams], above[kParams];
  std::fill(below, below + kParams, kInf);
  std::fill(above, above + kParams, kInf);
  Fit f;
  const double a1 = truth.x1 - s.v.c, a2 = truth.x2 - s.v.c;
  for_each_candidate(d, s.v, [&](int i, int j, const Candidate& c) {
    if (c.S < f.Smin) f.Smin = c.S, f.i = i, f.j = j, f.x1 = c.x1, f.x2 = c.x2;
    for (const int p : {0, 2, 4, 5}) {
      double lo, hi;
      time_range(d, p, i, j, false, lo, hi);
      if (lo <= truth_of[p] && c.S < below[p]) below[p] = c.S;
      if (hi >= truth_of[p] && c.S < above[p]) above[p] = c.S;
    }
    const double e1 = c.x1 - a1, e2 = c.x2 - a2;
    const double q1 = c.S + e1 * e1 / c.v11, q2 = c.S + e2 * e2 / c.v22;
    below[1] = std::min(below[1], e1 <= 0.0 ? c.S : q1);
    above[1] = std::min(above[1], e1 >= 0.0 ? c.S : q1);
    below[3] = std::min(below[3], e2 <= 0.0 ? c.S : q2);
    above[3] = std::min(above[3], e2 >= 0.0 ? c.S : q2);
  });
  if (f.i == 0) {  // no candidate of a number: the simulated series counts as a miss
    std::fill(stat, stat + kParams, kInf);
    std::fill(error, error + kParams, kInf);
    return;
  }
  const Noise z = fitted_noise(d, s.x.data(), s.v.c,
                               Ramp{d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c});
  if (!(z.lrv > 0.0) || !std::isfinite(z.lrv)) {  // no spread to divide by
    std::fill(stat, stat + kParams, kInf);
    std::fill(error, error + kParams, kInf);
    return;
  }
  const double est[kParams] = {d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c,
                               d.t[f.j - 1] - d.t[f.i - 1], 0.5 * (d.t[f.i - 1] + d.t[f.j - 1])};
  for (int p = 0; p < kParams; ++p) {
    stat[p] = (std::max(below[p], above[p]) - f.Smin) / z.lrv;
    error[p] = est[p] - truth_of[p];
  }
}

void bias_corrected_noise(const Design& d, const Ramp& fitted, const Noise& observed, int rounds,
                          int simulations, std::uint64_t seed, int threads, Tally& tally,
                          double& sigma, double& tau) {
  sigma = observed.sigma, tau = observed.tau;
  for (int round = 0; round < rounds && simulations > 0; ++round) {
    const int m0 = simulations;
    std::vector<double> sig(m0), ta(m0);
    parallel_for(m0, threads, tally, [&](int k, Scratch& s) {
      Stream rng(seed, (std::uint64_t(round) + 1) << 40 | std::uint64_t(k));
      simulate(d, fitted, sigma, tau, rng, s);
      load_values(d, s.x.data(), s.v);
      const Fit f = best_fit(d, s);
      sig[k] = f.noise.sigma;
      ta[k] = f.noise.tau;
    });
    double ms = 0.0, mt = 0.0;
    for (int k = 0; k < m0; ++k) ms += sig[k], mt += ta[k];
    ms /= m0;
    mt /= m0;
    if (ms > 0.0) sigma *= observed.sigma / ms;
    if (tau > 0.0 && mt > 0.0) tau = std::min(tau * observed.tau / mt, kMaxTauFactor * observed.tau);
  }
}

int bias_simulation_count(int rounds, int simulations) {
  return rounds > 0 && simulations > 0 ? rounds * simulations : 0;
}

}  // namespace brelvan::calibration
