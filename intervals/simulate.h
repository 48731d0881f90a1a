// The simulated world the critical values come from: series drawn as a ramp plus AR(1) noise on
// the data's own times and weights, each with a random stream of its own, and the profile
// statistics of the fit to each. Internal to intervals/.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "intervals/blocks.h"
#include "intervals/noise.h"
#include "intervals/surface.h"
#include "model/progress.h"

namespace brelvan::calibration {

// A stream of its own for every simulation: splitmix64 over a state fixed by seed and index.
// Normal deviates by Box-Muller in pairs, the second kept for the next call.
struct Stream {
  std::uint64_t state;
  bool has_spare = false;
  double spare = 0.0;
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  Stream(std::uint64_t seed, std::uint64_t index)
      : state(mix(seed + 0x9e3779b97f4a7c15ull) ^ mix(index * 0xd1b54a32d192ed03ull + 1)) {}
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ull;
    return mix(state);
  }
  double uniform() { return (double(next() >> 11) + 0.5) * 0x1p-53; }  // strictly in (0, 1)
  double normal() {
    if (has_spare) {
      has_spare = false;
      return spare;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double a = 6.283185307179586 * uniform();
    spare = r * std::sin(a);
    has_spare = true;
    return r * std::cos(a);
  }
};

// Per-thread work arrays of one simulation: the simulated series, which its residuals replace
// once its sums are formed, and those sums.
struct Scratch {
  std::vector<double> x;
  Values v;
  std::vector<double> row, lower;  // one row of the surface and its running minima
  std::vector<double> x1, x2;      // the row's levels
};

// The simulated series of one calibrated_intervals call, counted over its stages for its
// progress callback: a stage of `count` series reports done + m for m = 10, 20, ... below count
// once its series 1..m are complete, and done + count at its end, so that the calls are the
// same, in the same order, for every thread count.
struct Tally {
  const Progress* progress = nullptr;  // none, or a callback that may be empty
  int done = 0;                        // the series of the stages before
  int total = 0;
  void report(int stage_done) const {
    if (progress != nullptr && *progress) (*progress)(done + stage_done, total);
  }
};

// Runs body(k, scratch) for k = 0..count-1 on up to `threads` threads (threads < 1 as 1) as one
// stage of `tally`, whose reports the calling thread makes between its own series and at the
// end; each k writes only its own results, so the outcome does not depend on the thread count.
// An exception, from body or from the report, stops the others and is passed on.
template <class Body>
void parallel_for(int count, int threads, Tally& tally, Body&& body) {
  const int workers = std::clamp(threads, 1, std::max(count, 1));
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  // Guarded by mutex: the first failure and which series are complete.
  std::exception_ptr failure;
  std::vector<char> complete(static_cast<std::size_t>(std::max(count, 0)), 0);
  int prefix = 0;  // series 0..prefix-1 are complete; the calling thread's alone
  // Reports the tenths of the complete prefix that it has reached since the last call.
  const auto follow = [&] {
    int from = 0, to = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      from = prefix;
      while (prefix < count && complete[static_cast<std::size_t>(prefix)]) ++prefix;
      to = prefix;
    }
    for (int m = from + 1; m <= to; ++m)
      if (m % 10 == 0 && m < count) tally.report(m);
  };
  auto work = [&](bool calling_thread) {
    Scratch scratch;
    try {
      for (int k; !stop.load() && (k = next.fetch_add(1)) < count;) {
        body(k, scratch);
        {
          std::lock_guard<std::mutex> lock(mutex);
          complete[static_cast<std::size_t>(k)] = 1;
        }
        if (calling_thread) follow();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
  };
  std::vector<std::thread> pool;
  for (int k = 1; k < workers; ++k) pool.emplace_back(work, false);
  work(true);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  follow();
  tally.report(count);
  tally.done += count;
}

// The series truth + AR(1)(sigma, tau) noise / sqrt(w) drawn by the plan: its windows' points
// one by one into s.x (the other entries of s.x are not written) and the stretches around them
// as sums, loaded into s.v as load_values would load the whole series. The sum of squares
// takes each stretch's noise at its mean (sigma^2 a point): every candidate shares it, and no
// statistic, a difference of two sums of squares, keeps it. Draws a normal deviate for the first
// window's first point, three for each stretch, and one for every other point, in the order of
// the positions (the stretch before the first window just after that first point).
// Precondition: plan.used for d and truth a ramp whose change points lie within the windows'
// reach (as simulate_statistics places them), so that the stretches are levels before the first
// window and after the second and a straight line between them.
void block_values(const Design& d, const BlockPlan& plan, const Ramp& truth, double sigma,
                  double tau, Stream& rng, Scratch& s);

// One simulated series around `centre`, whose change points are the data times of positions
// i_c < j_c: the truth's change points are placed at random between the midpoints to the
// neighbouring data times (the truth of a record lies between its data times; jitter false keeps
// them at the centre's), the noise is AR(1)(sigma, tau). Gives for each parameter the studentised
// profile statistic at the truth (infinite when the truth is out of the rectangle's reach) and
// the estimate's error; both infinite for every parameter when no candidate is a number or the
// fit leaves no spread. In double, drawing from rng alone; s is overwritten.
//
// With a plan in d.blocks that is used (blocks.h), the series is drawn by stretches, and the
// noise estimate it is studentised by is not refitted: it is the world's long-run variance times
// one of the plan's ratios, drawn at random. Where the windows are at most an eighth of the
// series, the full refit's error depends on them so little that its law, learnt from the bias
// correction's full simulations of the same world, stands for it; what is lost is that small
// dependence, and the mean of the estimate is kept.
void simulate_statistics(const Design& d, const Ramp& centre, int i_c, int j_c, double sigma,
                         double tau, bool jitter, Stream& rng, Scratch& s, double stat[kParams],
                         double error[kParams]);

// The noise of the simulated world around the ramp `fitted`: starting from the observed noise,
// `rounds` rounds of `simulations` series each rescale sigma and the persistence time so that
// fits to the simulated series leave on average what the fit to the data left (the time at
// most tripled). Gives the observed values when rounds or simulations are not positive.
// Deterministic for any thread count: series k of round r draws from Stream(seed, (r+1) << 40 | k).
// The series of a round are drawn in fixed batches of 20, each a stage of tally; with a
// tolerance above 0 a round stops after the first batch at which the standard errors of the
// mean sigma and the mean persistence time (of the noise estimates so far) are both within
// that share of their means (the time's alone when the world has none), the rest counted as
// drawn in tally: long series, whose noise estimates scatter little, need few. With ratios,
// the last round's ratios of each series' estimated long-run variance to its world's, in series
// order (infinite for a series without a fit), for the noise estimates of the series drawn by
// stretches (blocks.h).
void bias_corrected_noise(const Design& d, const Ramp& fitted, const Noise& observed, int rounds,
                          int simulations, double tolerance, std::uint64_t seed, int threads,
                          Tally& tally, double& sigma, double& tau,
                          std::vector<double>* ratios = nullptr);

// The long-run variance sigma^2 (1 + phi) / (1 - phi) of AR(1) noise (sigma, tau), phi the
// coefficient at the design's mean spacing (0 for tau 0).
double long_run_variance(const Design& d, double sigma, double tau);

// The series bias_corrected_noise draws for these rounds and simulations.
int bias_simulation_count(int rounds, int simulations);

}  // namespace brelvan::calibration
