// The residuals' spectrum: what it costs beside the calibrated intervals, and how often its
// warning fires under the right noise model and under a wrong one.
//
//   brelvan_spectrum_bench cost [--threads T] [--max N] [--intervals-max N]
//     times residual_spectrum (200 series, 100 frequencies) in the three worlds at n = 10^3 to
//     10^6 (AR(1) noise of persistence 3 mean spacings and a step in the middle, a 101 x 101
//     rectangle around it), and the calibrated intervals of the same series with the default
//     noise model up to --intervals-max (10^4).
//   brelvan_spectrum_bench warnings [--reps R] [--threads T] [--n N]
//     on the coverage benchmark's design (n 200, gaps U(0.5, 1.5), ramp 0 -> 1 over 0.4..0.6 of
//     the span, sd 0.3, t1 searched in 0.2..0.55 and t2 in 0.45..0.8 of the span) with the noise
//     truths of bench/noise_truths.h (power law 0.5 and 1, AR(2) period 10) and AR(1) of
//     persistence 5: per truth and world (the default's choice, and each model forced) the share
//     of series whose spectral slope the world does not reproduce, with its Wilson 95 % interval.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/noise_truths.h"
#include "bench/normal.h"
#include "intervals/intervals.h"
#include "intervals/noise.h"
#include "intervals/noise_models.h"
#include "intervals/residual_spectrum.h"
#include "intervals/simulate.h"
#include "regression/ramp.h"
#include "regression/search.h"

using namespace brelvan;
using namespace brelvan::calibration;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The noise models of a series about its fit, as the intervals estimate them: the AR(1) fit
// (bias-corrected as its world is), the power law and the oscillator.
struct Worlds {
  NoiseModelChoice choice;
  NoiseModelFit ar1;  // the world's tau, the fit's sigma: as the engine hands it over
};

Worlds fit_worlds(const std::vector<float>& t, const std::vector<float>& x,
                  const std::vector<float>& w, const SrchI& rect, const Fitres& f,
                  std::uint64_t seed) {
  const int n = int(t.size());
  Design d = make_design(t.data(), w.data(), n, rect);
  d.restricted = true;
  d.scan = scan_factors(d);
  std::vector<double> xd(x.begin(), x.end());
  Values v;
  load_values(d, xd.data(), v);
  const Ramp r{f.t1, f.x1, f.t2, f.x2};
  const Noise z = fitted_noise(d, xd.data(), v.c, r);
  Worlds out;
  out.choice = choose_noise(d, xd.data(), v.c, r, z.sigma, z.tau, NoiseModelKind::automatic);
  Tally tally;
  double sigma = 0.0, tau = 0.0;
  bias_corrected_noise(d, r, z, 1, 200, IntervalOptions{}.bias_tolerance, seed, 1, tally, sigma,
                       tau);
  out.ar1.kind = NoiseModelKind::ar1;
  out.ar1.sigma = z.sigma;
  out.ar1.tau = tau;
  out.ar1.valid = true;
  return out;
}

// The model a world of kind k draws from (a forced model that failed falls back to AR(1)).
NoiseModelFit world_model(const Worlds& w, NoiseModelKind k) {
  if (k == NoiseModelKind::automatic) k = w.choice.chosen;
  if (k != NoiseModelKind::ar1)
    for (const NoiseModelFit& m : w.choice.candidates)
      if (m.kind == k && m.valid) return m;
  return w.ar1;
}

int cost(int threads, int max_n, int intervals_max) {
  std::printf("residual_spectrum: %d series, 100 frequencies, %d threads; the calibrated "
              "intervals (default noise model) on %d threads\n",
              kSpectrumSimulations, threads, threads);
  for (const int n : {1000, 10000, 100000, 1000000}) {
    if (n > max_n) break;
    Normal g(1);
    std::vector<float> t(n), x(n), w(n, 1.0f);
    double tt = 0.0, e = 0.0;
    for (int k = 0; k < n; ++k) t[k] = float(tt += 0.5 + g.uniform());
    for (int k = 0; k < n; ++k) {
      const double a = k > 0 ? std::exp(-(double(t[k]) - t[k - 1]) / 3.0) : 0.0;
      e = a * e + std::sqrt(1.0 - a * a) * g();
      x[k] = float((k >= n / 2 ? 1.0 : 0.0) + e);
    }
    const SrchI rect{n / 2 - 50, n / 2 + 50, n / 2 - 49, n / 2 + 51};
    Fitres f;
    float ssq = 0.0f;
    rfit(t.data(), x.data(), w.data(), n, rect, f.t1, f.x1, f.t2, f.x2, ssq);
    std::printf("n %7d:", n);
    for (const NoiseModelKind k :
         {NoiseModelKind::ar1, NoiseModelKind::power_law, NoiseModelKind::oscillator}) {
      NoiseModelFit m;
      m.kind = k, m.sigma = 1.0, m.tau = 3.0, m.beta = 1.0, m.period = 20.0, m.valid = true;
      const Clock::time_point a = Clock::now();
      const ResidualSpectrum s = residual_spectrum(t.data(), x.data(), w.data(), n, rect, f, m,
                                                   kSpectrumSimulations, 7, threads);
      std::printf("  %s %.3f s (slope %.2f)", noise_model_name(k), seconds(a, Clock::now()),
                  s.slope);
      std::fflush(stdout);
    }
    if (n <= intervals_max) {
      IntervalOptions o;
      o.noise_model = NoiseModelKind::automatic;
      const Clock::time_point a = Clock::now();
      const CalibratedIntervals ci =
          calibrated_intervals(t.data(), x.data(), w.data(), n, rect, f, 7, threads, o);
      std::printf("  intervals %.3f s (%s world)", seconds(a, Clock::now()),
                  noise_model_name(ci.noise_model.chosen));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

struct Truth {
  std::string label;
  NoiseTruth z;
  double tau = 0.0;  // AR(1) truth
};

int warnings(int reps, int threads, int n) {
  std::vector<Truth> truths;
  for (const NoiseTruth& z : noise_truths())
    if (z.kind == NoiseTruth::power_law || z.kind == NoiseTruth::oscillator)
      truths.push_back({z.label, z});
  truths.push_back({"AR(1) tau 5", NoiseTruth{}, 5.0});
  const NoiseModelKind worlds[] = {NoiseModelKind::automatic, NoiseModelKind::ar1,
                                   NoiseModelKind::power_law, NoiseModelKind::oscillator};
  std::printf("warning of the residual spectrum: n %d, sd 0.3, %d replications, the share of "
              "series whose slope lies outside the central 95 %% of the world's (Wilson 95 %%)\n",
              n, reps);
  for (const Truth& truth : truths) {
    std::vector<int> warned(4 * reps, 0), chosen(reps, 0);
    std::vector<double> slope(reps), median(reps);
    std::atomic<int> next{0};
    const Clock::time_point start = Clock::now();
    auto work = [&] {
      for (int r; (r = next.fetch_add(1)) < reps;) {
        Normal g(977ull * std::uint64_t(r) + 13ull * std::uint64_t(truth.label.size()) +
                 std::uint64_t(truth.tau));
        std::vector<double> tt(n);
        double t = 0.0;
        for (int k = 0; k < n; ++k) tt[k] = t += 0.5 + g.uniform();
        std::vector<float> tf(n), x(n), w(n, 1.0f / (0.3f * 0.3f));
        for (int k = 0; k < n; ++k) tf[k] = float(tt[k]);
        for (int k = 0; k < n; ++k) tt[k] = tf[k];
        const double ta = 0.4 * n, tb = 0.6 * n;
        std::vector<double> dev(n);
        for (double& v : dev) v = g();
        std::vector<double> e(n);
        if (truth.tau > 0.0) {
          for (int k = 0; k < n; ++k) {
            const double a = k ? std::exp(-(tt[k] - tt[k - 1]) / truth.tau) : 0.0;
            e[k] = (k ? a * e[k - 1] : 0.0) + 0.3 * std::sqrt(1.0 - a * a) * dev[k];
          }
        } else {
          e = truth_noise(truth.z, tt, 0.3, ta, tb, dev, g);
        }
        for (int k = 0; k < n; ++k) x[k] = float(truth_signal(truth.z, tt[k], ta, tb) + e[k]);
        const double span = tt[n - 1] - tt[0];
        SrchT st;
        SrchI rect;
        search_rectangle(tf.data(), n, float(tt[0] + 0.2 * span), float(tt[0] + 0.55 * span),
                         float(tt[0] + 0.45 * span), float(tt[0] + 0.8 * span), st, rect);
        Fitres f;
        float ssq = 0.0f;
        rfit(tf.data(), x.data(), w.data(), n, rect, f.t1, f.x1, f.t2, f.x2, ssq);
        const Worlds ws = fit_worlds(tf, x, w, rect, f, 286761062ull + std::uint64_t(r));
        chosen[r] = int(ws.choice.chosen);
        for (int m = 0; m < 4; ++m) {
          const ResidualSpectrum s =
              residual_spectrum(tf.data(), x.data(), w.data(), n, rect, f,
                                world_model(ws, worlds[m]), kSpectrumSimulations,
                                286761062ull + std::uint64_t(r), 1);
          warned[4 * r + m] = s.valid && !s.reproduced;
          if (m == 0) slope[r] = s.slope, median[r] = s.model_median;
        }
      }
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k) pool.emplace_back(work);
    work();
    for (std::thread& th : pool) th.join();
    int share[4] = {};
    for (const int c : chosen) ++share[c];
    double mean_slope = 0.0, mean_offset = 0.0;
    for (int r = 0; r < reps; ++r) mean_slope += slope[r], mean_offset += slope[r] - median[r];
    std::printf("%-16s default's world ar1 %.1f / power-law %.1f / oscillator %.1f %%; mean "
                "slope %.3f, mean slope minus the default world's median %+.3f; wall %.1f s\n",
                truth.label.c_str(), 100.0 * share[1] / reps, 100.0 * share[2] / reps,
                100.0 * share[3] / reps, mean_slope / reps, mean_offset / reps,
                seconds(start, Clock::now()));
    for (int m = 0; m < 4; ++m) {
      int k = 0;
      for (int r = 0; r < reps; ++r) k += warned[4 * r + m];
      const double p = double(k) / reps, z = 1.96, nn = reps;
      const double centre = (p + z * z / (2 * nn)) / (1 + z * z / nn);
      const double half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn)) / (1 + z * z / nn);
      std::printf("    world %-10s warns %5.1f %%  (%.1f to %.1f)\n",
                  m == 0 ? "default" : noise_model_name(worlds[m]), 100.0 * p,
                  100.0 * (centre - half), 100.0 * (centre + half));
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "cost") != 0 && std::strcmp(argv[1], "warnings") != 0)) {
    std::fprintf(stderr, "usage: brelvan_spectrum_bench cost|warnings [options]\n");
    return 2;
  }
  int threads = 4, max_n = 1000000, intervals_max = 10000, reps = 200, n = 200;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (o == "--threads") threads = v;
    else if (o == "--max") max_n = v;
    else if (o == "--intervals-max") intervals_max = v;
    else if (o == "--reps") reps = v;
    else if (o == "--n") n = v;
    else {
      std::fprintf(stderr, "brelvan_spectrum_bench: no such option %s\n", o.c_str());
      return 2;
    }
  }
  return std::strcmp(argv[1], "cost") == 0 ? cost(threads, max_n, intervals_max)
                                           : warnings(reps, threads, n);
}
