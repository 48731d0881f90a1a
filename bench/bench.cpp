// Times the change-point search: the reference (every candidate's sum of squares in full) and
// the screened rfit side by side on full rectangles, on a ramp with Gaussian noise at uneven
// times (fixed seed), one core, wall-clock time per fit; then a full block bootstrap on one
// thread and on all threads (BRELVAN_THREADS may lower their number), beside what the same
// fits reach on all threads of this machine when nothing at all is shared.
//
// Then long series: a 101 x 101 rectangle around the transition at n = 10^3 to 10^6, the share
// of candidates whose one-pass sum of squares the screen could not spare, one fit of each search,
// at n = 10^5 and 10^6 the program from the file name to its first menu and a block bootstrap
// on one thread and on all.
//
//   brelvan_bench            nreg = 500, 1000, 2000, 7000; the reference is not run at 7000
//   brelvan_bench --full     also one reference fit at 7000 (several minutes)
//   brelvan_bench --large    only the long series
//   --b N                    N resamples in the bootstrap of the long series (default 200)
//   brelvan_bench --parallel only the block bootstrap on one thread and on all, beside what the
//                            machine allows per core (BRELVAN_THREADS sets all)
//   brelvan_bench --designs  only the designs: three kinds of record at n = 10^5, 10^6 and
//                            10^7, five seeds each, a 101 x 101 rectangle around the change
//                            points; the one-pass share, one fit on one core, and at 10^6 and
//                            10^7 the resamples of a block bootstrap on one core
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "model/groups.h"
#include "regression/fitcurve.h"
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

// What a block bootstrap around `fit` needs: the ramp at the times, the constant standard
// deviation 0.5 of realistic_series, the weighted residuals, and blocks as for a persistence
// time of two mean spacings.
struct Resampling {
  std::vector<float> xfit, sreg, r;
  int l = 1;
};

Resampling resampling_around(const Series& s, const brelvan::Fitres& fit) {
  const int n = static_cast<int>(s.t.size());
  Resampling z{std::vector<float>(n), std::vector<float>(n, 0.5f), std::vector<float>(n), 1};
  for (int k = 0; k < n; ++k) {
    z.xfit[k] = brelvan::ramp_value(fit, s.t[k]);
    z.r[k] = (s.x[k] - z.xfit[k]) / z.sreg[k];
  }
  const double d = (s.t[n - 1] - s.t[0]) / (n - 1);
  z.l = brelvan::block_length(s.t.data(), n, 2.0 * d);
  return z;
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

// A full block bootstrap as the bootstrap stage runs it: B = 2000 resamples of the fit to the
// realistic series, each refitted over the full rectangle; the estimates must be identical
// whatever the thread count.
double time_bootstrap(const Series& s, const std::vector<float>& xfit, const std::vector<float>& sreg,
                      const std::vector<float>& r, int l, int threads, std::vector<float>& out) {
  const int n = static_cast<int>(s.t.size());
  constexpr int kB = 2000;
  const brelvan::SrchI full{1, n, 1, n};
  brelvan::BootstrapScratch scratch = brelvan::make_bootstrap_scratch(n, threads);
  std::vector<float> t1b(kB), x1b(kB), t2b(kB), x2b(kB), durb(kB), midb(kB);
  brelvan::Ran7no gen{brelvan::kBootstrapSeed};
  const Clock::time_point a = Clock::now();
  brelvan::block_bootstrap(s.t.data(), xfit.data(), sreg.data(), r.data(), s.w.data(), n, l, full,
                           kB, gen, t1b.data(), x1b.data(), t2b.data(), x2b.data(), durb.data(),
                           midb.data(), {}, threads, scratch);
  const double seconds = std::chrono::duration<double>(Clock::now() - a).count();
  out.clear();
  for (const auto* v : {&t1b, &x1b, &t2b, &x2b}) out.insert(out.end(), v->begin(), v->end());
  return seconds;
}

// What the machine itself allows: `threads` threads, each with private copies of the times,
// the weights and the given resamples made by itself, fit every resample with nothing shared;
// returns the mean seconds per fit. With one thread against all, the ratio of the two per core
// is the most any parallel use of these fits can reach per core here (virtual cores that share
// execution units of the host lower it).
double time_independent_fits(const Series& s, const std::vector<std::vector<float>>& resamples,
                             int threads) {
  const int n = static_cast<int>(s.t.size());
  const int fits = static_cast<int>(resamples.size());
  std::vector<double> seconds(static_cast<std::size_t>(threads));
  std::atomic<bool> go{false};
  const auto body = [&](int id) {
    const std::vector<float> t = s.t, w = s.w;
    const std::vector<std::vector<float>> own = resamples;
    const brelvan::SrchI full{1, n, 1, n};
    while (!go.load()) {
    }
    const Clock::time_point a = Clock::now();
    for (const std::vector<float>& x : own) {
      Fit fit;
      brelvan::rfit(t.data(), x.data(), w.data(), n, full, fit.v[0], fit.v[1], fit.v[2],
                    fit.v[3], fit.v[4]);
    }
    seconds[static_cast<std::size_t>(id)] = std::chrono::duration<double>(Clock::now() - a).count();
  };
  std::vector<std::thread> pool;
  for (int id = 0; id < threads; ++id) pool.emplace_back(body, id);
  go.store(true);
  for (std::thread& t : pool) t.join();
  double sum = 0.0;
  for (const double x : seconds) sum += x;
  return sum / threads / fits;
}

int bench_bootstrap() {
  // Times on a shared virtual machine drift by tens of percent from one second to the next, so
  // the one-thread and the all-thread runs alternate and the fastest of each counts.
  constexpr int kRepetitions = 3;
  const int all = brelvan::bootstrap_threads();
  std::printf("\nblock bootstrap, B = 2000, full rectangle (wall-clock seconds, fastest of %d "
              "alternating runs)\n",
              kRepetitions);
  std::printf("%6s %4s %14s %8s %14s %9s %11s %13s  %s\n", "nreg", "l", "1 thread s", "threads",
              "all threads s", "speed-up", "per core", "limit/core", "results");
  int failures = 0;
  for (const int n : {500, 1000}) {
    const Series s = realistic_series(n, 20240611u + static_cast<std::uint64_t>(n));
    const brelvan::SrchI full{1, n, 1, n};
    brelvan::Fitres fit;
    float ssq = 0.0f;
    brelvan::rfit(s.t.data(), s.x.data(), s.w.data(), n, full, fit.t1, fit.x1, fit.t2, fit.x2, ssq);
    const Resampling around = resampling_around(s, fit);
    const auto& [xfit, sreg, r, l] = around;
    double t_one = INFINITY, t_all = INFINITY;
    bool same = true;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      std::vector<float> one, many;
      t_one = std::fmin(t_one, time_bootstrap(s, xfit, sreg, r, l, 1, one));
      t_all = std::fmin(t_all, time_bootstrap(s, xfit, sreg, r, l, all, many));
      same = same && one == many;
    }
    failures += same ? 0 : 1;
    // The first resamples of the bootstrap itself.
    std::vector<std::vector<float>> resamples(n <= 500 ? 400 : 100, std::vector<float>(n));
    std::vector<int> iboot(n);
    brelvan::Ran7no gen{brelvan::kBootstrapSeed};
    for (std::vector<float>& x : resamples)
      brelvan::bootm(xfit.data(), sreg.data(), r.data(), iboot.data(), n, l, x.data(), gen);
    double fit_one = INFINITY, fit_all = INFINITY;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      fit_one = std::fmin(fit_one, time_independent_fits(s, resamples, 1));
      fit_all = std::fmin(fit_all, time_independent_fits(s, resamples, all));
    }
    const double limit = fit_one / fit_all;  // per core
    std::printf("%6d %4d %14.3f %8d %14.3f %8.2fx %10.2f %13.2f  %s\n", n, l, t_one, all, t_all,
                t_one / t_all, t_one / t_all / all, limit, same ? "identical" : "DIFFERENT");
    std::fflush(stdout);
  }
  return failures;
}

// The rectangle of 101 x 101 data times centred on the change points of realistic_series.
brelvan::SrchI middle_rectangle(const Series& s) {
  const int n = static_cast<int>(s.t.size());
  const double span = s.t[n - 1];
  auto index_at = [&](double t) {
    int k = 1;
    while (k < n && s.t[k - 1] < t) ++k;
    return k;
  };
  const int k1 = std::clamp(index_at(0.35 * span), 51, n - 51);
  const int k2 = std::clamp(index_at(0.6 * span), 51, n - 51);
  return brelvan::SrchI{k1 - 50, k1 + 50, k2 - 50, k2 + 50};
}

double seconds_since(Clock::time_point a) {
  return std::chrono::duration<double>(Clock::now() - a).count();
}

// Wall-clock seconds of the built program from the file name to its first menu: the answers
// hold the file name and then end, so the program stops at the first menu (status 2).
double time_load_to_menu(const Series& s, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "series.txt");
    char line[64];
    for (std::size_t k = 0; k < s.t.size(); ++k) {
      std::snprintf(line, sizeof line, "%.9g %.9g\n", double(s.t[k]), double(s.x[k]));
      out << line;
    }
    std::ofstream answers(dir / "answers.txt");
    answers << "series.txt\n";
  }
  const std::string command = "cd '" + dir.string() + "' && BRELVAN_GNUPLOT=none '" +
                              std::string(BRELVAN_PROGRAM) +
                              "' < answers.txt > screen.txt 2> errors.txt";
  const Clock::time_point a = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = seconds_since(a);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 2)
    std::fprintf(stderr, "brelvan_bench: the program ended with status %d\n", status);
  return seconds;
}

struct BootstrapRun {
  double seconds = 0.0;
  std::vector<float> estimates;
};

BootstrapRun run_bootstrap(const Series& s, const std::vector<float>& xfit,
                           const std::vector<float>& sreg, const std::vector<float>& r, int l,
                           const brelvan::SrchI& rect, int B, int threads) {
  const int n = static_cast<int>(s.t.size());
  brelvan::BootstrapScratch scratch = brelvan::make_bootstrap_scratch(n, threads);
  std::vector<float> t1b(B), x1b(B), t2b(B), x2b(B), durb(B), midb(B);
  brelvan::Ran7no gen{brelvan::kBootstrapSeed};
  BootstrapRun run;
  const Clock::time_point a = Clock::now();
  brelvan::block_bootstrap(s.t.data(), xfit.data(), sreg.data(), r.data(), s.w.data(), n, l, rect,
                           B, gen, t1b.data(), x1b.data(), t2b.data(), x2b.data(), durb.data(),
                           midb.data(), {}, threads, scratch);
  run.seconds = seconds_since(a);
  for (const auto* v : {&t1b, &x1b, &t2b, &x2b}) run.estimates.insert(run.estimates.end(), v->begin(), v->end());
  return run;
}

int bench_large(int B) {
  constexpr int kRepetitions = 3;
  const int all = brelvan::bootstrap_threads();
  std::printf("\nlong series, 101 x 101 rectangle around the transition (wall-clock seconds, "
              "fastest of %d runs; one-pass: share of the candidates whose one-pass sum was "
              "computed)\n",
              kRepetitions);
  std::printf("%8s %9s %11s %10s %9s %11s  %s\n", "n", "one-pass", "resamples", "fast s/fit",
              "ref s/fit", "ratio", "results");
  int failures = 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brelvan_bench_" + std::to_string(::getpid()));
  struct Row {
    int n;
    double load, one, all, b;
    bool same;
  };
  std::vector<Row> rows;
  for (const int n : {1000, 10000, 100000, 1000000}) {
    const Series s = realistic_series(n, 20240611u + static_cast<std::uint64_t>(n));
    const brelvan::SrchI rect = middle_rectangle(s);
    Fit fast, ref;
    brelvan::SearchStats stats;
    double t_fast = INFINITY;
    for (int rep = 0; rep < (n <= 10000 ? 20 : kRepetitions); ++rep) {
      brelvan::SearchStats st;
      const Clock::time_point a = Clock::now();
      brelvan::rfit(s.t.data(), s.x.data(), s.w.data(), n, rect, fast.v[0], fast.v[1], fast.v[2],
                    fast.v[3], fast.v[4], &st);
      t_fast = std::fmin(t_fast, seconds_since(a));
      stats = st;
    }
    const Clock::time_point a = Clock::now();
    brelvan::rfit_reference(s.t.data(), s.x.data(), s.w.data(), n, rect, ref.v[0], ref.v[1],
                            ref.v[2], ref.v[3], ref.v[4]);
    const double t_ref = seconds_since(a);
    bool same = fast == ref;
    brelvan::Fitres fit{fast.v[0], fast.v[1], fast.v[2], fast.v[3]};
    const Resampling around = resampling_around(s, fit);
    const auto& [xfit, sreg, r, l] = around;
    // The share over the first resamples of the bootstrap.
    brelvan::SearchStats boot;
    {
      std::vector<int> iboot(n);
      std::vector<float> xstar(n);
      brelvan::Ran7no gen{brelvan::kBootstrapSeed};
      for (int k = 0; k < 10; ++k) {
        brelvan::bootm(xfit.data(), sreg.data(), r.data(), iboot.data(), n, l, xstar.data(), gen);
        Fit f;
        brelvan::rfit(s.t.data(), xstar.data(), s.w.data(), n, rect, f.v[0], f.v[1], f.v[2],
                      f.v[3], f.v[4], &boot);
      }
    }
    std::printf("%8d %8.3f%% %10.3f%% %10.4f %9.3f %10.1fx  %s\n", n,
                100.0 * double(stats.one_pass) / double(stats.candidates),
                100.0 * double(boot.one_pass) / double(boot.candidates), t_fast, t_ref,
                t_ref / t_fast, same ? "identical" : "DIFFERENT");
    std::fflush(stdout);
    failures += same ? 0 : 1;
    if (n < 100000) continue;
    Row row{n, INFINITY, INFINITY, INFINITY, 0.0, true};
    for (int rep = 0; rep < kRepetitions; ++rep)
      row.load = std::fmin(row.load, time_load_to_menu(s, dir));
    for (int rep = 0; rep < kRepetitions; ++rep) {
      const BootstrapRun one = run_bootstrap(s, xfit, sreg, r, l, rect, B, 1);
      const BootstrapRun many = run_bootstrap(s, xfit, sreg, r, l, rect, B, all);
      row.one = std::fmin(row.one, one.seconds);
      row.all = std::fmin(row.all, many.seconds);
      row.same = row.same && one.estimates == many.estimates;
    }
    row.b = B;
    rows.push_back(row);
    failures += row.same ? 0 : 1;
  }
  std::filesystem::remove_all(dir);
  std::printf("\n%8s %13s %6s %12s %13s %8s %14s %14s  %s\n", "n", "load+menu s", "B",
              "1 thread s", "all threads s", "threads", "s/resample 1t", "B=2000 est. s",
              "results");
  for (const Row& row : rows)
    std::printf("%8d %13.3f %6.0f %12.3f %13.3f %8d %14.4f %14.2f  %s\n", row.n, row.load, row.b,
                row.one, row.all, all, row.one / row.b, row.all * 2000.0 / row.b,
                row.same ? "identical" : "DIFFERENT");
  return failures;
}

// The records of the designs table: "uneven" is realistic_series (its gaps below a float step
// beyond 2^23 make ties at 10^7, so it stops at 10^6); "long ramp" the same ramp and noise on
// times 1 .. n; "20-point ramp" times 1 .. n, a ramp 20 points long in the middle from 0 to 2,
// noise sd 0.3.
struct Design {
  const char* name;
  int max_n;
};
constexpr Design kDesigns[] = {{"uneven", 1000000}, {"long ramp", 10000000},
                               {"20-point ramp", 10000000}};

Series design_series(int which, int n, std::uint64_t seed, brelvan::SrchI& rect) {
  if (which == 0) {
    Series s = realistic_series(n, seed);
    rect = middle_rectangle(s);
    return s;
  }
  std::mt19937_64 rng(seed);
  const double sd = which == 1 ? 0.5 : 0.3;
  std::normal_distribution<double> noise(0.0, sd);
  Series s;
  s.t.resize(n), s.x.resize(n), s.w.assign(n, float(1.0 / (sd * sd)));
  const double a = which == 1 ? 0.35 * n : n / 2 - 10, b = which == 1 ? 0.6 * n : a + 20;
  for (int k = 1; k <= n; ++k) {
    const double ramp = k <= a ? 0.0 : k >= b ? 2.0 : 2.0 * (k - a) / (b - a);
    s.t[k - 1] = float(k);
    s.x[k - 1] = float(ramp + noise(rng));
  }
  const int k1 = static_cast<int>(a), k2 = static_cast<int>(b);
  rect = brelvan::SrchI{k1 - 50, k1 + 50, k2 - 50, k2 + 50};
  return s;
}

int bench_designs() {
  constexpr int kSeeds = 5;
  constexpr int kResamples = 10;
  std::printf("\ndesigns, 101 x 101 rectangle around the change points, %d seeds each; one "
              "core\n", kSeeds);
  std::printf("%-14s %9s %22s %22s %22s  %s\n", "design", "n", "one-pass share min-max",
              "fit s min-max", "resample s min-max", "results");
  int failures = 0;
  for (int which = 0; which < 3; ++which) {
    for (const int n : {100000, 1000000, 10000000}) {
      if (n > kDesigns[which].max_n) continue;
      double share[2] = {INFINITY, 0.0}, fit_s[2] = {INFINITY, 0.0}, res_s[2] = {INFINITY, 0.0};
      bool same = true;
      for (int seed = 1; seed <= kSeeds; ++seed) {
        brelvan::SrchI rect;
        const Series s = design_series(which, n, 20261225u + static_cast<std::uint64_t>(seed), rect);
        Fit fast;
        brelvan::SearchStats stats;
        const Clock::time_point a = Clock::now();
        brelvan::rfit(s.t.data(), s.x.data(), s.w.data(), n, rect, fast.v[0], fast.v[1],
                      fast.v[2], fast.v[3], fast.v[4], &stats);
        const double t_fit = seconds_since(a);
        const double sh = 100.0 * double(stats.one_pass) / double(stats.candidates);
        share[0] = std::fmin(share[0], sh), share[1] = std::fmax(share[1], sh);
        fit_s[0] = std::fmin(fit_s[0], t_fit), fit_s[1] = std::fmax(fit_s[1], t_fit);
        // The reference where it is affordable: a 21 x 21 rectangle in the middle of this one.
        if (n <= 1000000) {
          const brelvan::SrchI small{rect.i1l + 40, rect.i1r - 40, rect.i2l + 40, rect.i2r - 40};
          Fit f, ref;
          brelvan::rfit(s.t.data(), s.x.data(), s.w.data(), n, small, f.v[0], f.v[1], f.v[2],
                        f.v[3], f.v[4]);
          brelvan::rfit_reference(s.t.data(), s.x.data(), s.w.data(), n, small, ref.v[0],
                                  ref.v[1], ref.v[2], ref.v[3], ref.v[4]);
          same = same && f == ref;
        }
        if (n < 1000000) continue;
        // Resamples of a block bootstrap around the fit, each drawn and refitted on one core.
        brelvan::Fitres fit{fast.v[0], fast.v[1], fast.v[2], fast.v[3]};
        Resampling around = resampling_around(s, fit);
        const float sd = 1.0f / std::sqrt(s.w[0]);
        for (int k = 0; k < n; ++k) {
          around.sreg[k] = sd;
          around.r[k] = (s.x[k] - around.xfit[k]) / sd;
        }
        std::vector<int> iboot(n);
        std::vector<float> xstar(n);
        brelvan::Ran7no gen{brelvan::kBootstrapSeed};
        const Clock::time_point b = Clock::now();
        for (int k = 0; k < kResamples; ++k) {
          brelvan::bootm(around.xfit.data(), around.sreg.data(), around.r.data(), iboot.data(), n,
                         around.l, xstar.data(), gen);
          Fit f;
          brelvan::rfit(s.t.data(), xstar.data(), s.w.data(), n, rect, f.v[0], f.v[1], f.v[2],
                        f.v[3], f.v[4]);
        }
        const double per = seconds_since(b) / kResamples;
        res_s[0] = std::fmin(res_s[0], per), res_s[1] = std::fmax(res_s[1], per);
      }
      failures += same ? 0 : 1;
      char shares[64], fits[64], res[64];
      std::snprintf(shares, sizeof shares, "%.3f-%.3f %%", share[0], share[1]);
      std::snprintf(fits, sizeof fits, "%.4f-%.4f", fit_s[0], fit_s[1]);
      if (n >= 1000000)
        std::snprintf(res, sizeof res, "%.4f-%.4f", res_s[0], res_s[1]);
      else
        std::snprintf(res, sizeof res, "-");
      std::printf("%-14s %9d %22s %22s %22s  %s\n", kDesigns[which].name, n, shares, fits, res,
                  n > 1000000 ? "-" : same ? "identical" : "DIFFERENT");
      std::fflush(stdout);
    }
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false, large_only = false, designs_only = false, parallel_only = false;
  int B = 200;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--full") full = true;
    else if (arg == "--large") large_only = true;
    else if (arg == "--designs") designs_only = true;
    else if (arg == "--parallel") parallel_only = true;
    else if (arg == "--b" && k + 1 < argc) B = std::max(1, std::atoi(argv[++k]));
    else {
      std::fprintf(stderr,
                   "usage: brelvan_bench [--full] [--large] [--designs] [--parallel] [--b N]\n");
      return 2;
    }
  }
  if (designs_only) return bench_designs() == 0 ? 0 : 1;
  if (parallel_only) return bench_bootstrap() == 0 ? 0 : 1;
  int failures = 0;
  if (!large_only) {
    failures += bench_search(full);
    failures += bench_bootstrap();
  }
  failures += bench_large(B);
  return failures == 0 ? 0 : 1;
}
