#include "bootstrap/bootstrap.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "bootstrap/resample.h"
#include "regression/search.h"

namespace brelvan {

namespace {

void ensure_scratch(BootstrapScratch& scratch, int npoints, int slots) {
  if (scratch.npoints < npoints) {
    scratch.npoints = npoints;
    for (auto& a : scratch.xstar) a.resize(static_cast<std::size_t>(npoints));
  }
  const auto size = static_cast<std::size_t>(scratch.npoints);
  while (static_cast<int>(scratch.xstar.size()) < slots) scratch.xstar.emplace_back(size);
}

// Whether progress is told once `finished` resamples are done.
bool announces(int finished, int B) { return finished < B && (finished + 1) % 10 == 0; }

void report(const Progress& progress, int finished, int B) {
  if (progress && announces(finished, B)) progress(finished, B);
}

struct Problem {
  const float* treg;
  const float* xfit;
  const float* sreg;
  const float* r;
  const float* wreg;
  int nreg;
  int l;
  const SrchI& srch_i;
  float* t1b;
  float* x1b;
  float* t2b;
  float* x2b;
  float* durb;
  float* midb;

  // Resample k (0-based) from the generator state that starts it.
  void resample(int k, Ran7no& gen, float* xstar) const {
    bootm(xfit, sreg, r, nullptr, nreg, l, xstar, gen);
    float ssq = 0.0f;  // not used by the bootstrap
    // The search writes its outputs as it goes; into locals, so that threads working on
    // neighbouring resamples do not share the cache lines of the result arrays meanwhile.
    float t1 = 0.0f, x1 = 0.0f, t2 = 0.0f, x2 = 0.0f;
    // A copy on this thread's stack: the search reads the rectangle throughout its walk, and the
    // caller's copy may share a cache line with data another thread writes.
    const SrchI rectangle = srch_i;
    rfit(treg, xstar, wreg, nreg, rectangle, t1, x1, t2, x2, ssq);
    t1b[k] = t1;
    x1b[k] = x1;
    t2b[k] = t2;
    x2b[k] = x2;
    durb[k] = t2b[k] - t1b[k];
    midb[k] = (t1b[k] + t2b[k]) * 0.5f;
  }
};

}  // namespace

BootstrapScratch make_bootstrap_scratch(int npoints, int threads) {
  BootstrapScratch scratch;
  ensure_scratch(scratch, std::max(npoints, 0), std::max(threads, 1));
  return scratch;
}

int bootstrap_threads(std::string* warning) {
  const unsigned hardware = std::thread::hardware_concurrency();
  const int fallback = hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 1u << 16));
  const char* setting = std::getenv("BRELVAN_THREADS");
  if (setting == nullptr || *setting == '\0') return fallback;
  const std::string_view s(setting);
  const char* problem = nullptr;
  long long value = 0;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    problem = "is not a positive whole number";
  } else {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
      problem = "is out of range";
    else if (value == 0)
      problem = "is not a positive whole number";
  }
  if (problem == nullptr) return static_cast<int>(std::min<long long>(value, fallback));
  if (warning != nullptr)
    *warning = "BRELVAN_THREADS=\"" + std::string(s) + "\" " + problem +
               "; the bootstrap uses the default, " + std::to_string(fallback) +
               (fallback == 1 ? " thread" : " threads");
  return fallback;
}

void block_bootstrap(const float* treg, const float* xfit, const float* sreg, const float* r,
                     const float* wreg, int nreg, int l, const SrchI& srch_i, int B, Ran7no& gen,
                     float* t1b, float* x1b, float* t2b, float* x2b, float* durb, float* midb,
                     const Progress& progress, int threads, BootstrapScratch& scratch) {
  if (B <= 0) return;
  const Problem problem{treg, xfit, sreg, r, wreg, nreg, l, srch_i,
                        t1b,  x1b,  t2b,  x2b, durb, midb};
  const int workers = std::clamp(threads, 1, B);
  ensure_scratch(scratch, nreg, workers);

  if (workers == 1) {
    for (int k = 0; k < B; ++k) {
      problem.resample(k, gen, scratch.xstar[0].data());
      report(progress, k + 1, B);
    }
    return;
  }

  // Resamples are handed out one at a time in order; each starts from its own jump of the
  // common start state, so which thread takes it does not matter. The calling thread works too
  // (so that no more threads than asked for compete for the cores) and, between its own
  // resamples and at the end, follows the completed prefix 1..k and makes the progress calls
  // the sequential run would make.
  const Ran7no start = gen;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done(static_cast<std::size_t>(B), 0);  // guarded by mutex
  std::exception_ptr failure;                              // guarded by mutex

  // Takes the next resample, if any, and computes it on the scratch of `slot`.
  const auto take_one = [&](int slot) {
    const int k = next.fetch_add(1);
    if (k >= B) return false;
    Ran7no own = start;
    ran7_jump(own, static_cast<long long>(k) * nreg);
    problem.resample(k, own, scratch.xstar[static_cast<std::size_t>(slot)].data());
    {
      std::lock_guard<std::mutex> lock(mutex);
      done[static_cast<std::size_t>(k)] = 1;
    }
    changed.notify_one();
    return true;
  };
  const auto work = [&](int slot) {
    try {
      while (!stop.load() && take_one(slot)) {
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop.store(true);
      }
      changed.notify_one();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  // Joins on every way out, also when starting a thread, a resample of the calling thread or
  // the progress callback throws.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop.store(true);
      for (std::thread& t : pool)
        if (t.joinable()) t.join();
    }
  } joiner{pool, stop};
  for (int slot = 1; slot < workers; ++slot) pool.emplace_back(work, slot);

  int finished = 0;  // resamples 1..finished are complete
  // Reports the resamples completed since the last call; with `wait`, first waits until the
  // next one in order is complete. False once a thread has failed.
  const auto announce = [&](bool wait) {
    int from = 0, to = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (wait)
        changed.wait(lock, [&] { return stop.load() || done[static_cast<std::size_t>(finished)]; });
      if (failure) return false;
      from = finished;
      while (finished < B && done[static_cast<std::size_t>(finished)]) ++finished;
      to = finished;
    }
    for (int k = from + 1; k <= to; ++k) report(progress, k, B);
    return true;
  };
  bool ok = true;
  while (ok && !stop.load() && take_one(0)) ok = announce(false);
  while (ok && finished < B) ok = announce(true);
  stop.store(true);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);

  gen = start;
  ran7_jump(gen, static_cast<long long>(B) * nreg);
}

}  // namespace brelvan
