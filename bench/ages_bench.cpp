// The age ensemble on synthetic cores whose truth is known: its cost, and how often its
// intervals hold the true onset age.
//
// A core of 300 samples 1 cm apart holds a ramp in depth (level 0 up to d1, 1 from d1 + 15 cm,
// d1 uniform in 130..160 cm) with white noise of sd 0.25. Its age-depth relation is a random
// sedimentation rate: 30 segments of 10 cm, each taking 100 * exp(0.3 z - 0.045) years (z
// standard normal, independent), the top at age 0. The truth is one draw of that process; the
// ensemble's members are further draws of the same process (so the truth is exchangeable with the
// members, as it is for a well-calibrated age model). The true onset age is the truth's age at d1.
// Every replication draws its core, its truth and its members from the seed and its index, and
// runs engine::analyse_ensemble; the count of intervals holding the true onset age is given with
// its Wilson 95 % interval and the intervals' median width.
//
//   brelvan_ages_bench speed [--threads T]     1000 members, B = 2000 (2 each), calibrated
//                                              intervals on the median: seconds, then without
//                                              the calibrated intervals
//   brelvan_ages_bench coverage [--reps R] [--members M] [--threads T] [--seed S]
//                                              (defaults 400, 100, 6, 1): B = 2 M, bootstrap
//                                              percentile intervals on the median (--intervals none)
//
// Lags within one core: a second proxy B on the same samples, its ramp (level 1 down to 0, noise
// sd 0.25 of its own) starting at d1 + delta, delta uniform in 0..10 cm; both on the same age
// scale, so the true lag of t1 is the truth's age at d1 + delta minus its age at d1.
//
//   brelvan_ages_bench lag-speed [--members M] [--threads T]
//                                              (default 1000): B = 2 M, the pair with its
//                                              members, then without the calibrated intervals
//   brelvan_ages_bench lag-coverage [--reps R] [--members M] [--threads T] [--seed S]
//                                              the lag of t1's fit, ages and total 95 % intervals
//                                              against the true lag, beside the onset's
//   brelvan_ages_bench core DIR [--members M] [--seed S]
//                                              writes one such core with delta 0: DIR/a.csv,
//                                              DIR/b.csv (depth_cm,value) and DIR/ensemble.csv
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/ensemble.h"
#include "events/ensemble_lag.h"

using namespace brelvan;

namespace {

constexpr int kSamples = 300;
constexpr int kSegments = 30;
constexpr double kSegment = 10.0;

std::vector<double> draw_ages(std::mt19937_64& g) {
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> a(kSegments + 1, 0.0);
  for (int j = 1; j <= kSegments; ++j) a[j] = a[j - 1] + 100.0 * std::exp(0.3 * z(g) - 0.045);
  return a;
}

struct Core {
  engine::Series on_depth;
  ages::AgeEnsemble ensemble;
  double true_onset_age = 0.0;
};

Core draw_core(unsigned long long seed, int rep, int members) {
  std::mt19937_64 g(seed * 1000003ULL + static_cast<unsigned long long>(rep));
  Core c;
  std::uniform_real_distribution<double> u(130.0, 160.0);
  std::normal_distribution<double> noise(0.0, 0.25);
  const double d1 = u(g), d2 = d1 + 15.0;
  for (int i = 0; i < kSamples; ++i) {
    const double d = i;
    const double level = d <= d1 ? 0.0 : d >= d2 ? 1.0 : (d - d1) / (d2 - d1);
    c.on_depth.t.push_back(static_cast<float>(d));
    c.on_depth.x.push_back(static_cast<float>(level + noise(g)));
  }
  for (int j = 0; j <= kSegments; ++j) c.ensemble.depth.push_back(kSegment * j);
  const std::vector<double> truth = draw_ages(g);
  const int seg = static_cast<int>(d1 / kSegment);
  const double w = (d1 - kSegment * seg) / kSegment;
  c.true_onset_age = truth[seg] + w * (truth[seg + 1] - truth[seg]);
  for (int k = 0; k < members; ++k) c.ensemble.members.push_back(draw_ages(g));
  c.ensemble.path = "synthetic";
  return c;
}

// A core with two proxies: A as draw_core's, B falling at d1 + delta with noise of its own.
struct PairCore {
  Core a;
  engine::Series b;
  double true_lag = 0.0;  // of t1, B - A, on the truth's ages
};

PairCore draw_pair_core(unsigned long long seed, int rep, int members, bool zero_delta) {
  std::mt19937_64 g(seed * 1000003ULL + static_cast<unsigned long long>(rep));
  PairCore p;
  Core& c = p.a;
  std::uniform_real_distribution<double> u(130.0, 160.0), shift(0.0, 10.0);
  std::normal_distribution<double> noise(0.0, 0.25);
  const double d1 = u(g), d2 = d1 + 15.0;
  const double delta = zero_delta ? 0.0 : shift(g);
  const double e1 = d1 + delta, e2 = e1 + 15.0;
  for (int i = 0; i < kSamples; ++i) {
    const double d = i;
    const double la = d <= d1 ? 0.0 : d >= d2 ? 1.0 : (d - d1) / (d2 - d1);
    const double lb = d <= e1 ? 1.0 : d >= e2 ? 0.0 : 1.0 - (d - e1) / (e2 - e1);
    c.on_depth.t.push_back(static_cast<float>(d));
    c.on_depth.x.push_back(static_cast<float>(la + noise(g)));
    p.b.t.push_back(static_cast<float>(d));
    p.b.x.push_back(static_cast<float>(lb + noise(g)));
  }
  for (int j = 0; j <= kSegments; ++j) c.ensemble.depth.push_back(kSegment * j);
  const std::vector<double> truth = draw_ages(g);
  const auto age_at = [&](double d) {
    const int seg = std::min(static_cast<int>(d / kSegment), kSegments - 1);
    const double w = (d - kSegment * seg) / kSegment;
    return truth[seg] + w * (truth[seg + 1] - truth[seg]);
  };
  c.true_onset_age = age_at(d1);
  p.true_lag = age_at(e1) - age_at(d1);
  for (int k = 0; k < members; ++k) c.ensemble.members.push_back(draw_ages(g));
  c.ensemble.path = "synthetic";
  return p;
}

int write_core(const std::string& dir, int members, unsigned long long seed) {
  const PairCore p = draw_pair_core(seed, 0, members, true);
  for (const auto& [name, s] : {std::pair{"a.csv", &p.a.on_depth}, std::pair{"b.csv", &p.b}}) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "depth_cm,value\n");
    for (std::size_t i = 0; i < s->t.size(); ++i)
      std::fprintf(f, "%.9g,%.9g\n", static_cast<double>(s->t[i]), static_cast<double>(s->x[i]));
    std::fclose(f);
  }
  FILE* f = std::fopen((dir + "/ensemble.csv").c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "depth");
  for (int k = 0; k < members; ++k) std::fprintf(f, ",m%d", k + 1);
  std::fprintf(f, "\n");
  const ages::AgeEnsemble& e = p.a.ensemble;
  for (std::size_t j = 0; j < e.depth.size(); ++j) {
    std::fprintf(f, "%.17g", e.depth[j]);
    for (int k = 0; k < members; ++k) std::fprintf(f, ",%.17g", e.members[k][j]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  std::printf("true onset age %.1f, true lag %.1f\n", p.a.true_onset_age, p.true_lag);
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void wilson(int hits, int n, double& lo, double& hi) {
  const double z = 1.959964, p = static_cast<double>(hits) / n;
  const double c = (p + z * z / (2 * n)) / (1 + z * z / n);
  const double h = z * std::sqrt(p * (1 - p) / n + z * z / (4.0 * n * n)) / (1 + z * z / n);
  lo = c - h, hi = c + h;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "speed";
  int reps = 400, members = 100, threads = 6;
  unsigned long long seed = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--members")) members = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (mode == "core") {
    if (argc < 3) return 2;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (!std::strcmp(argv[i], "--members")) members = std::atoi(argv[i + 1]);
      else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    return write_core(argv[2], members, seed);
  }
  if (mode == "lag-speed") {
    if (members == 100) members = 1000;
    const PairCore p = draw_pair_core(seed, 0, members, false);
    for (const bool calibrated : {true, false}) {
      engine::BootstrapRequest boot;
      boot.B = 2 * members;
      boot.threads = threads;
      boot.intervals = calibrated;
      const auto t0 = std::chrono::steady_clock::now();
      const events::EnsembleLags r = events::analyse_pair_ensemble(
          p.a.on_depth, p.b, p.a.ensemble, engine::FitRequest{}, boot);
      std::printf("lag of two %d-point series, %d members, B = %d, %d threads, median scale %s: "
                  "%.2f s (t1 lag total %.1f..%.1f)\n",
                  kSamples, r.members_used, r.resamples, threads,
                  calibrated ? "with calibrated intervals" : "bootstrap only", seconds_since(t0),
                  r.total[0].p2_5, r.total[0].p97_5);
    }
    return 0;
  }
  if (mode == "lag-coverage") {
    const char* kinds[] = {"fit", "ages", "total"};
    int hits[3] = {}, onset_hits[3] = {};
    std::vector<double> widths[3], onset_widths[3];
    const auto t0 = std::chrono::steady_clock::now();
    for (int rep = 0; rep < reps; ++rep) {
      const PairCore p = draw_pair_core(seed, rep, members, false);
      engine::BootstrapRequest boot;
      boot.B = 2 * members;
      boot.threads = threads;
      boot.intervals = false;
      const events::EnsembleLags r = events::analyse_pair_ensemble(
          p.a.on_depth, p.b, p.a.ensemble, engine::FitRequest{}, boot);
      const events::Lag* lag[3] = {&r.fit[0], &r.ages[0], &r.total[0]};
      const engine::TimingIntervals* onset[3] = {&r.a.fit, &r.a.ages, &r.a.total};
      for (int k = 0; k < 3; ++k) {
        hits[k] += lag[k]->p2_5 <= p.true_lag && p.true_lag <= lag[k]->p97_5;
        widths[k].push_back(lag[k]->p97_5 - lag[k]->p2_5);
        const engine::AgeInterval& t1 = (*onset[k])[0];
        onset_hits[k] += t1.lower <= p.a.true_onset_age && p.a.true_onset_age <= t1.upper;
        onset_widths[k].push_back(t1.upper - t1.lower);
      }
    }
    std::printf("lag of t1 (B - A) and A's onset age: %d replications, %d members, B = %d, %d "
                "threads, %.1f s\n",
                reps, members, 2 * members, threads, seconds_since(t0));
    std::printf("%-6s %13s %18s %14s   %15s %18s %14s\n", "95 %", "lag coverage", "Wilson 95 %",
                "median width", "onset coverage", "Wilson 95 %", "median width");
    for (int k = 0; k < 3; ++k) {
      double lo = 0, hi = 0, olo = 0, ohi = 0;
      wilson(hits[k], reps, lo, hi);
      wilson(onset_hits[k], reps, olo, ohi);
      std::printf("%-6s %12.1f%% %8.1f-%5.1f%% %11.0f yr   %14.1f%% %8.1f-%5.1f%% %11.0f yr\n",
                  kinds[k], 100.0 * hits[k] / reps, 100 * lo, 100 * hi, median(widths[k]),
                  100.0 * onset_hits[k] / reps, 100 * olo, 100 * ohi, median(onset_widths[k]));
    }
    return 0;
  }
  if (mode == "speed") {
    const Core c = draw_core(seed, 0, 1000);
    for (const bool calibrated : {true, false}) {
      engine::BootstrapRequest boot;
      boot.B = 2000;
      boot.threads = threads;
      boot.intervals = calibrated;
      const auto t0 = std::chrono::steady_clock::now();
      const engine::EnsembleResult r =
          engine::analyse_ensemble(c.on_depth, c.ensemble, engine::FitRequest{}, boot);
      std::printf("%d points, %d members, B = %zu, %d threads, median scale %s: %.2f s "
                  "(t1 total %.1f..%.1f)\n",
                  kSamples, r.members_used, r.t1.size(), threads,
                  calibrated ? "with calibrated intervals" : "bootstrap only", seconds_since(t0),
                  r.total[0].lower, r.total[0].upper);
    }
    return 0;
  }
  const char* kinds[] = {"fit", "ages", "total"};
  int hits[3] = {};
  std::vector<double> widths[3];
  const auto t0 = std::chrono::steady_clock::now();
  for (int rep = 0; rep < reps; ++rep) {
    const Core c = draw_core(seed, rep, members);
    engine::BootstrapRequest boot;
    boot.B = 2 * members;
    boot.threads = threads;
    boot.intervals = false;
    const engine::EnsembleResult r =
        engine::analyse_ensemble(c.on_depth, c.ensemble, engine::FitRequest{}, boot);
    const engine::TimingIntervals* v[3] = {&r.fit, &r.ages, &r.total};
    for (int k = 0; k < 3; ++k) {
      const engine::AgeInterval& t1 = (*v[k])[0];
      hits[k] += t1.lower <= c.true_onset_age && c.true_onset_age <= t1.upper;
      widths[k].push_back(t1.upper - t1.lower);
    }
  }
  std::printf("onset age t1: %d replications, %d members, B = %d, %d threads, %.1f s\n", reps,
              members, 2 * members, threads, seconds_since(t0));
  std::printf("%-6s %9s %18s %14s\n", "95 %", "coverage", "Wilson 95 %", "median width");
  for (int k = 0; k < 3; ++k) {
    double lo = 0, hi = 0;
    wilson(hits[k], reps, lo, hi);
    std::printf("%-6s %8.1f%% %8.1f-%5.1f%% %11.0f yr\n", kinds[k], 100.0 * hits[k] / reps,
                100 * lo, 100 * hi, median(widths[k]));
  }
  return 0;
}
