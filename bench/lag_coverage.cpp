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
// Replications run in parallel, each drawn from the seed and its index with its bootstrap on
// one thread, so the table is the same for any number of threads.
//
//   brelvan_lag_coverage [--reps R] [--boot B] [--n N] [--threads T] [--seed S]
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
#include "events/lag.h"

namespace {

using brelvan::engine::Series;

constexpr double kLag = 10.0;
constexpr double kPi = 3.14159265358979323846;

struct Options {
  int reps = 500, boot = 500, n = 200, threads = 0;
  std::uint64_t seed = 20261222;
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
  bool in90[3] = {}, in95[3] = {};
  double width90[3] = {}, width95[3] = {};
};

Outcome replicate(const Cell& c, const Options& o, int index) {
  Outcome out;
  const Draw d = draw(c, o, index);
  brelvan::engine::BootstrapRequest boot;
  boot.B = o.boot;
  boot.threads = 1;
  boot.intervals = false;
  try {
    const brelvan::events::PairAnalysis p =
        brelvan::events::analyse_pair(d.a, d.b, brelvan::engine::FitRequest{}, boot);
    const brelvan::events::Lag* lags[3] = {&p.lags.t1, &p.lags.t2, &p.lags.midpoint};
    for (int k = 0; k < 3; ++k) {
      out.in90[k] = lags[k]->p5 <= kLag && kLag <= lags[k]->p95;
      out.in95[k] = lags[k]->p2_5 <= kLag && kLag <= lags[k]->p97_5;
      out.width90[k] = static_cast<double>(lags[k]->p95) - lags[k]->p5;
      out.width95[k] = static_cast<double>(lags[k]->p97_5) - lags[k]->p2_5;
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
    else {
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
  std::printf("%-26s %-8s %-9s %8s %17s %8s %8s %17s %8s\n", "cell", "lag", "resampled",
              "90 %", "Wilson 95 %", "width", "95 %", "Wilson 95 %", "width");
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
    for (const Outcome& r : res) ok += r.ok, joint += r.ok && r.joint;
    for (int k = 0; k < 3; ++k) {
      int h90 = 0, h95 = 0;
      std::vector<double> w90, w95;
      for (const Outcome& r : res) {
        if (!r.ok) continue;
        h90 += r.in90[k], h95 += r.in95[k];
        w90.push_back(r.width90[k]), w95.push_back(r.width95[k]);
      }
      double l90, u90, l95, u95;
      wilson(h90, ok, l90, u90);
      wilson(h95, ok, l95, u95);
      std::printf("%-26s %-8s %-9s %8.3f    [%.3f, %.3f] %8.2f %8.3f    [%.3f, %.3f] %8.2f\n",
                  k == 0 ? c.name : "", names[k],
                  k == 0 ? (joint == ok ? "joint" : joint == 0 ? "indep." : "mixed") : "",
                  double(h90) / ok, l90, u90, median(w90), double(h95) / ok, l95, u95,
                  median(w95));
    }
    std::printf("%-26s (%d of %d fitted, %.1f s)\n", "", ok, o.reps, wall);
  }
  return 0;
}
