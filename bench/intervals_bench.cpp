// The cost of the calibrated intervals against the block bootstrap of the same run: on a ramp
// with AR(1) noise at uneven times (fixed seed), the B = 1000 block bootstrap and the default
// calibrated intervals, both on the same threads, wall-clock seconds, the fastest of the
// repetitions; the ratio of the two is the figure the intervals are held to.
//
//   brelvan_intervals_bench [--threads T] [--n LIST] [--reps R] [--before]
//     T threads (default 6), LIST of lengths (default 200,1000,10000,100000), R repetitions
//     (default 3 up to 10^4, else 1); --before also times the intervals as they were before
//     the stretch sums and the bias correction's stopping rule (every simulated series drawn
//     and refitted in full, all 200 of the bias correction), in the same run. The last column
//     gives the bias correction's series drawn (its stopping rule). n <= 1000: t1 searched in 0.2..0.55 and t2 in 0.45..0.8
//     of the span (the coverage benchmark's rectangle), longer series 101 x 101 data times
//     around the change points.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "intervals/intervals.h"
#include "model/groups.h"
#include "regression/fitcurve.h"
#include "regression/search.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point a) {
  return std::chrono::duration<double>(Clock::now() - a).count();
}

int index_at(const std::vector<float>& t, double v) {
  int k = 1;
  while (k < static_cast<int>(t.size()) && t[k - 1] < v) ++k;
  return k;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 6, reps = 0;
  bool before = false;
  std::vector<int> lengths{200, 1000, 10000, 100000};
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--threads" && k + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++k]));
    } else if (arg == "--reps" && k + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++k]));
    } else if (arg == "--before") {
      before = true;
    } else if (arg == "--n" && k + 1 < argc) {
      lengths.clear();
      std::stringstream list(argv[++k]);
      for (std::string item; std::getline(list, item, ',');) lengths.push_back(std::atoi(item.c_str()));
    } else {
      std::fprintf(stderr, "usage: brelvan_intervals_bench [--threads T] [--n LIST] [--reps R] "
                           "[--before]\n");
      return 2;
    }
  }
  std::printf("calibrated intervals against the B = 1000 block bootstrap, %d threads, wall-clock "
              "seconds (fastest of the repetitions)\n", threads);
  std::printf("%8s %10s %12s %12s %8s", "n", "rectangle", "bootstrap s", "intervals s", "ratio");
  if (before) std::printf(" %12s %8s", "before s", "ratio");
  std::printf(" %10s %10s\n", "sims", "bias sims");
  for (const int n : lengths) {
    // Gaps 0.5..1.5, a ramp from 0 to 1 between 0.4 and 0.6 of the span, AR(1) noise of sd 0.3
    // and persistence time 2 (the coverage benchmark's design).
    std::mt19937_64 rng(20261225u + static_cast<std::uint64_t>(n));
    std::uniform_real_distribution<double> gap(0.5, 1.5);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<float> t(n), x(n), w(n, 1.0f / (0.3f * 0.3f)), sd(n, 0.3f);
    double tk = 0.0, e = 0.0;
    for (int k = 0; k < n; ++k) t[k] = float(tk += gap(rng));
    const double span = t[n - 1], ta = 0.4 * span, tb = 0.6 * span;
    for (int k = 0; k < n; ++k) {
      const double a = k == 0 ? 0.0 : std::exp(-(double(t[k]) - double(t[k - 1])) / 2.0);
      e = a * e + std::sqrt(1.0 - a * a) * z(rng);
      const double ramp = t[k] <= ta ? 0.0 : t[k] >= tb ? 1.0 : (t[k] - ta) / (tb - ta);
      x[k] = float(ramp + 0.3 * e);
    }
    brelvan::SrchI rect;
    if (n <= 1000) {
      rect = {index_at(t, 0.2 * span), index_at(t, 0.55 * span) - 1, index_at(t, 0.45 * span),
              index_at(t, 0.8 * span) - 1};
    } else {
      const int k1 = index_at(t, ta), k2 = index_at(t, tb);
      rect = {k1 - 50, k1 + 50, k2 - 50, k2 + 50};
    }
    brelvan::Fitres fit;
    float ssq;
    brelvan::rfit(t.data(), x.data(), w.data(), n, rect, fit.t1, fit.x1, fit.t2, fit.x2, ssq);
    std::vector<float> xfit(n), r(n);
    for (int k = 0; k < n; ++k) {
      xfit[k] = brelvan::ramp_value(fit, t[k]);
      r[k] = (x[k] - xfit[k]) / sd[k];
    }
    const int l = brelvan::block_length(t.data(), n, 2.0 * span / (n - 1));
    const int R = reps > 0 ? reps : n <= 10000 ? 3 : 1;
    double boot = INFINITY, cal = INFINITY, old = INFINITY;
    int sims = 0, bias = 0;
    for (int rep = 0; rep < R; ++rep) {
      constexpr int kB = 1000;
      std::vector<float> t1b(kB), x1b(kB), t2b(kB), x2b(kB), durb(kB), midb(kB);
      brelvan::BootstrapScratch scratch = brelvan::make_bootstrap_scratch(n, threads);
      brelvan::Ran7no gen{brelvan::kBootstrapSeed};
      Clock::time_point a = Clock::now();
      brelvan::block_bootstrap(t.data(), xfit.data(), sd.data(), r.data(), w.data(), n, l, rect,
                               kB, gen, t1b.data(), x1b.data(), t2b.data(), x2b.data(),
                               durb.data(), midb.data(), {}, threads, scratch);
      boot = std::fmin(boot, seconds_since(a));
      a = Clock::now();
      // The bias correction's series drawn, read off the progress calls: they count its series
      // by tens up to where it stopped, then jump to the critical values' (those not drawn
      // counted as drawn).
      std::vector<int> calls;
      const brelvan::Progress progress = [&calls](int done, int) { calls.push_back(done); };
      const brelvan::CalibratedIntervals ci = brelvan::calibrated_intervals(
          t.data(), x.data(), w.data(), n, rect, fit, 1u, threads, {}, progress);
      bias = 0;
      for (size_t k = 0; k < calls.size() && calls[k] == int(10 * (k + 1)); ++k) bias = calls[k];
      bias = std::min(bias, brelvan::IntervalOptions{}.calibration_simulations);
      cal = std::fmin(cal, seconds_since(a));
      sims = ci.simulations;
      if (before) {
        brelvan::IntervalOptions o;
        o.block_sums = false;
        o.bias_tolerance = 0.0;
        a = Clock::now();
        brelvan::calibrated_intervals(t.data(), x.data(), w.data(), n, rect, fit, 1u, threads, o);
        old = std::fmin(old, seconds_since(a));
      }
    }
    char shape[32];
    std::snprintf(shape, sizeof shape, "%dx%d", rect.i1r - rect.i1l + 1, rect.i2r - rect.i2l + 1);
    std::printf("%8d %10s %12.3f %12.3f %7.2fx", n, shape, boot, cal, cal / boot);
    if (before) std::printf(" %12.3f %7.2fx", old, old / boot);
    std::printf(" %10d %10d\n", sims, bias);
    std::fflush(stdout);
  }
  return 0;
}
