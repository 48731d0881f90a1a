// Times the change-point search: the reference (every candidate's sum of squares in full) and
// the screened rfit side by side on full rectangles, on a ramp with Gaussian noise at uneven
// times (fixed seed). One core, wall-clock time per fit.
//
//   brelvan_bench            nreg = 500, 1000, 2000, 7000; the reference is not run at 7000
//   brelvan_bench --full     also one reference fit at 7000 (several minutes)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/groups.h"
#include "regression/search.h"

namespace {

using Clock = std::chrono::steady_clock;
using RfitFn = void (*)(const float*, const float*, const float*, int, const brelvan::SrchI&,
                        float&, float&, float&, float&, float&);

struct Series {
  std::vector<float> t, x, w;
};

// Times with gaps between 0.5 and 1.5, a ramp from 0 to 2 between 0.35 and 0.6 of the span,
// noise of standard deviation 0.5 and the weights 1 / 0.5^2 of a constant prescription.
Series realistic_series(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> gap(0.5, 1.5);
  std::normal_distribution<double> noise(0.0, 0.5);
  Series s;
  double t = 0.0;
  for (int k = 0; k < n; ++k) {
    t += gap(rng);
    s.t.push_back(float(t));
  }
  const double ta = 0.35 * t, tb = 0.6 * t;
  for (int k = 0; k < n; ++k) {
    const double tk = s.t[k];
    const double ramp = tk <= ta ? 0.0 : tk >= tb ? 2.0 : 2.0 * (tk - ta) / (tb - ta);
    s.x.push_back(float(ramp + noise(rng)));
    s.w.push_back(1.0f / (0.5f * 0.5f));
  }
  return s;
}

struct Fit {
  float v[5];
  bool operator==(const Fit& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

struct Timing {
  double seconds_per_fit = 0.0;  // the fastest of the repetitions
  int fits = 0;
  Fit result{};
};

// Runs the fit at least min_fits times and until min_seconds have passed; keeps the fastest.
Timing time_fit(RfitFn fn, const Series& s, int min_fits, double min_seconds) {
  const int n = static_cast<int>(s.t.size());
  const brelvan::SrchI full{1, n, 1, n};
  Timing out;
  out.seconds_per_fit = INFINITY;
  const Clock::time_point start = Clock::now();
  do {
    const Clock::time_point a = Clock::now();
    Fit f;
    fn(s.t.data(), s.x.data(), s.w.data(), n, full, f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]);
    const double dt = std::chrono::duration<double>(Clock::now() - a).count();
    out.seconds_per_fit = std::fmin(out.seconds_per_fit, dt);
    out.result = f;
    ++out.fits;
  } while (out.fits < min_fits ||
           std::chrono::duration<double>(Clock::now() - start).count() < min_seconds);
  return out;
}

int bench_search(bool full) {
  std::printf("change-point search, full rectangle, one core (fastest of the repetitions)\n");
  std::printf("%6s %11s %16s %6s %14s %6s %9s  %s\n", "nreg", "candidates", "reference s/fit",
              "fits", "fast s/fit", "fits", "ratio", "results");
  int failures = 0;
  for (const int n : {500, 1000, 2000, 7000}) {
    const Series s = realistic_series(n, 20240611u + static_cast<std::uint64_t>(n));
    const long long candidates = static_cast<long long>(n) * (n - 1) / 2;
    const Timing fast = time_fit(brelvan::rfit, s, 3, 1.0);
    const bool run_reference = n < 7000 || full;
    if (!run_reference) {
      std::printf("%6d %11lld %16s %6s %14.6f %6d %9s  %s\n", n, candidates, "skipped", "-",
                  fast.seconds_per_fit, fast.fits, "-", "-");
      continue;
    }
    const Timing ref = n <= 1000 ? time_fit(brelvan::rfit_reference, s, 3, 2.0)
                                 : time_fit(brelvan::rfit_reference, s, 1, 0.0);
    const bool same = ref.result == fast.result;
    failures += same ? 0 : 1;
    std::printf("%6d %11lld %16.4f %6d %14.6f %6d %8.1fx  %s\n", n, candidates,
                ref.seconds_per_fit, ref.fits, fast.seconds_per_fit, fast.fits,
                ref.seconds_per_fit / fast.seconds_per_fit, same ? "identical" : "DIFFERENT");
    std::fflush(stdout);
  }
  return failures;
}

// The bootstrap benchmark goes here: B refits of resampled series with the same rectangle, as
// the bootstrap stage runs them. It returns the number of failed checks like bench_search.
int bench_bootstrap() { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::string(argv[1]) == "--full";
  int failures = bench_search(full);
  failures += bench_bootstrap();
  return failures == 0 ? 0 : 1;
}
