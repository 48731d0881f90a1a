// The cost of fitting the calibrated intervals' noise models once to a series: the AR(1)
// restricted likelihood that every simulated series repeats, against the three models that
// only the data's series is given (ar1 evaluated, power law and damped oscillator fitted), at
// n = 200 to 10^6, on one thread and (--threads T) on T, checking that both give the same
// bits. AR(1) noise of persistence time 3 mean spacings and a step.
//
//   brelvan_noise_models_bench [--max N] [--threads T]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "intervals/noise.h"
#include "intervals/noise_models.h"

using namespace brelvan;
using namespace brelvan::calibration;

int main(int argc, char** argv) {
  int max_n = 1000000, threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) max_n = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
  }
  if (threads < 1) {
    std::fprintf(stderr, "brelvan: --threads needs a positive count\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  for (const int n : {200, 10000, 100000, 1000000}) {
    if (n > max_n) break;
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> gap(0.5, 1.5);
    std::vector<float> t(n), w(n, 1.0f);
    std::vector<double> x(n);
    double tt = 0.0, e = 0.0;
    for (int k = 0; k < n; ++k) t[k] = float(tt += gap(rng));
    for (int k = 0; k < n; ++k) {
      const double a = k > 0 ? std::exp(-(double(t[k]) - t[k - 1]) / 3.0) : 0.0;
      e = a * e + std::sqrt(1.0 - a * a) * normal(rng);
      x[k] = (t[k] > tt / 2 ? 1.0 : 0.0) + e;
    }
    const SrchI rect{n / 2 - 50, n / 2 + 50, n / 2 - 49, n / 2 + 51};
    Design d = make_design(t.data(), w.data(), n, rect);
    d.restricted = true;
    Values v;
    load_values(d, x.data(), v);
    const Ramp f{t[n / 2 - 1], 0.0, t[n / 2 + 1], 1.0};
    const Clock::time_point a = Clock::now();
    const Noise z = fitted_noise(d, x.data(), v.c, f);
    const Clock::time_point b = Clock::now();
    const NoiseModelChoice c =
        choose_noise(d, x.data(), v.c, f, z.sigma, z.tau, NoiseModelKind::automatic);
    const Clock::time_point end = Clock::now();
    std::printf("n %7d: AR(1) restricted likelihood %.4f s; the three models %.4f s (chosen %s)",
                n, std::chrono::duration<double>(b - a).count(),
                std::chrono::duration<double>(end - b).count(), noise_model_name(c.chosen));
    if (threads > 1) {
      const Clock::time_point p = Clock::now();
      const NoiseModelChoice q =
          choose_noise(d, x.data(), v.c, f, z.sigma, z.tau, NoiseModelKind::automatic, threads);
      const double dt = std::chrono::duration<double>(Clock::now() - p).count();
      bool same = q.chosen == c.chosen && q.candidates.size() == c.candidates.size();
      for (std::size_t i = 0; same && i < c.candidates.size(); ++i) {
        const NoiseModelFit &u = c.candidates[i], &w = q.candidates[i];
        same = std::memcmp(&u.deviance, &w.deviance, sizeof(double)) == 0 &&
               std::memcmp(&u.sigma, &w.sigma, sizeof(double)) == 0 &&
               std::memcmp(&u.beta, &w.beta, sizeof(double)) == 0 &&
               std::memcmp(&u.tau, &w.tau, sizeof(double)) == 0 &&
               std::memcmp(&u.period, &w.period, sizeof(double)) == 0;
      }
      std::printf("; on %d threads %.4f s, %s bits", threads, dt, same ? "the same" : "OTHER");
      if (!same) return 1;
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
