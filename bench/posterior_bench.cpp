// Times the exact posterior of the change points (posterior/) on one core: (a) the 32 NEEM
// windows of examples/neem/pairs.csv (each file whole, the rectangle the whole interval, unit
// weights, tau integrated over 20 values from 0.1 to 30 mean spacings) and (b) n = 10^4
// synthetic points (uneven times, a ramp plus AR(1) noise, fixed seed) on a 1000 x 1000
// rectangle with one fixed tau. Each case runs with the levels' quantiles and without them
// (the pairs pass alone), best of --reps repetitions (default 5), and the levels' results of
// the stored and the recomputing paths are compared. Each time is given as wall clock and as the
// process's processor time (which leaves out the waits for a core on a shared machine).
//
//   brelvan_posterior_bench [--reps N] [--pairs PAIRS.csv] [--compare 0]   (0: no recomputing run)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "posterior/posterior.h"
#include "series/table.h"

namespace {

using Clock = std::chrono::steady_clock;
using brelvan::posterior::LevelOptions;
using brelvan::posterior::Posterior;
using brelvan::posterior::TauChoice;

struct Window {
  std::vector<float> t, x, w;
  brelvan::SrchI rect;
};

std::vector<Window> neem_windows(const std::string& pairs) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(pairs).parent_path();
  std::ifstream in(pairs);
  std::string line;
  std::getline(in, line);  // name,a,b
  std::vector<Window> out;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string name, a, b;
    std::getline(cells, name, ',');
    std::getline(cells, a, ',');
    std::getline(cells, b, ',');
    for (const std::string& file : {a, b}) {
      const brelvan::LoadedSeries s = brelvan::read_table((dir / file).string());
      Window win{s.t, s.x, std::vector<float>(s.t.size(), 1.0f), {}};
      const int n = int(s.t.size());
      win.rect = {1, n, 1, n};
      out.push_back(std::move(win));
    }
  }
  return out;
}

// n uneven times (gaps 0.5..1.5), a ramp from 0 at index 4000 to 1 at index 5500, AR(1) noise of
// persistence 2 and standard deviation 0.5.
Window synthetic(int n) {
  std::mt19937_64 rng(2027);
  auto uniform = [&]() { return (double(rng() >> 11) + 0.5) * 0x1p-53; };
  Window s;
  double t = 0.0, e = 0.0;
  std::vector<double> times(n);
  for (int k = 0; k < n; ++k) times[k] = t += 0.5 + uniform();
  const double ta = times[4000], tb = times[5500], tau = 2.0;
  for (int k = 0; k < n; ++k) {
    const double z = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    const double phi = k > 0 ? std::exp(-(times[k] - times[k - 1]) / tau) : 0.0;
    e = phi * e + std::sqrt(1.0 - phi * phi) * z;
    const double ramp = times[k] <= ta ? 0.0 : times[k] >= tb ? 1.0 : (times[k] - ta) / (tb - ta);
    s.t.push_back(float(times[k]));
    s.x.push_back(float(ramp + 0.5 * e));
    s.w.push_back(4.0f);
  }
  s.rect = {3501, 4500, 5001, 6000};
  return s;
}

struct Timing {
  double seconds = 1e300;  // wall clock, the fastest repetition
  double cpu = 1e300;      // the process's processor time, the smallest over the repetitions:
                           // on a shared machine the wall clock also counts the waits for a core
  std::vector<Posterior> results;
};

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

Timing best(const std::vector<Window>& windows, const TauChoice& tau, const LevelOptions& opt,
            int reps) {
  Timing out;
  for (int r = 0; r < reps; ++r) {
    std::vector<Posterior> results;
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    for (const Window& w : windows)
      results.push_back(brelvan::posterior::ramp_posterior(w.t.data(), w.x.data(), w.w.data(),
                                                           int(w.t.size()), w.rect, tau, nullptr,
                                                           opt));
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    out.cpu = std::min(out.cpu, cpu_seconds() - cpu_start);
    if (s < out.seconds) out.seconds = s;
    out.results = std::move(results);
  }
  return out;
}

// The largest difference of the levels' quantiles of two runs, in units of the tolerance's
// scale max(|q|, 1e-300) (the mean scale is not reported, so |q| stands in for it).
double worst_level_difference(const std::vector<Posterior>& a, const std::vector<Posterior>& b) {
  double worst = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k)
    for (int level = 0; level < 2; ++level) {
      const auto& qa = level ? a[k].x2 : a[k].x1;
      const auto& qb = level ? b[k].x2 : b[k].x1;
      const double va[5] = {qa.median, qa.lo90, qa.hi90, qa.lo95, qa.hi95};
      const double vb[5] = {qb.median, qb.lo90, qb.hi90, qb.lo95, qb.hi95};
      for (int q = 0; q < 5; ++q)
        worst = std::max(worst, std::fabs(va[q] - vb[q]) / std::max(std::fabs(va[q]), 1e-300));
    }
  return worst;
}

void report(const char* name, const std::vector<Window>& windows, const TauChoice& tau, int reps, bool compare) {
  LevelOptions none, recompute;
  none.compute = false;
  recompute.store_cap = 0;
  const Timing pass = best(windows, tau, none, reps);
  const Timing full = best(windows, tau, LevelOptions{}, reps);
  const Timing slow = compare ? best(windows, tau, recompute, 1) : full;
  int sweeps = 0, slow_sweeps = 0;
  for (const Posterior& p : full.results) sweeps += p.level_sweeps;
  for (const Posterior& p : slow.results) slow_sweeps += p.level_sweeps;
  std::printf("%s: total %.3f s = pairs pass %.3f s + levels %.3f s (%d level passes; "
              "processor time %.3f s = %.3f + %.3f s); recomputing levels %.3f s in total (%d "
              "passes), largest relative difference of the levels %.2g\n",
              name, full.seconds, pass.seconds, full.seconds - pass.seconds, sweeps, full.cpu,
              pass.cpu, full.cpu - pass.cpu, slow.seconds, slow_sweeps,
              worst_level_difference(full.results, slow.results));
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool compare = true;
  std::string pairs = BRELVAN_SOURCE_DIR "/examples/neem/pairs.csv";
  for (int k = 1; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--reps")) reps = std::max(1, std::atoi(argv[k + 1]));
    if (!std::strcmp(argv[k], "--pairs")) pairs = argv[k + 1];
    if (!std::strcmp(argv[k], "--compare")) compare = std::atoi(argv[k + 1]) != 0;
  }
  const std::vector<Window> neem = neem_windows(pairs);
  TauChoice integrated;
  integrated.integrate = true;
  std::printf("best of %d repetitions, one core\n", reps);
  report("NEEM, 32 windows, 20 taus", neem, integrated, reps, compare);
  TauChoice fixed;
  fixed.fixed = 2.0;
  report("n = 10^4, 1000 x 1000, one tau", {synthetic(10000)}, fixed, reps, compare);
  return 0;
}
