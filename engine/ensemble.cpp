/*
 * Fits a series given on depth once per age scale of an ensemble, draws block-bootstrap resamples
 * from every fit that succeeds, and turns both into percentile intervals. analyse_ensemble runs
 * two parallel passes: the first fills one MemberFit slot per member, the second fills one slice
 * of the pooled arrays per fitted member. A serial step between them picks the fitted members and
 * lays out the slices, so jobs share no output and need no lock for it. summarise_ensemble comes
 * last because it reads the median analysis, the kept fits and the filled pooled arrays.
 * counting_error_ensemble builds an ensemble from per-sample age errors that takes the same path.
 */
#include "engine/ensemble.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "bootstrap/bootstrap.h"
#include "bootstrap/resample.h"
#include "console/error.h"
#include "console/format.h"
#include "regression/fitcurve.h"

namespace brelvan::engine {

namespace {

// Takes its vector by value because it sorts: the pooled arrays passed in must keep their
// member-after-member order. An empty input gives NaN bounds.
AgeInterval percentile_interval(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  const int n = static_cast<int>(v.size());
  if (n == 0) return {NAN, NAN};
  return {percentile(v.data(), n, 0.025), percentile(v.data(), n, 0.975)};
}

}  // namespace

void for_each_member(int count, int threads, const std::function<void(int)>& job,
                     const Progress& progress) {
  // The inner max keeps the upper limit at 1 or more, as std::clamp needs low <= high. With count
  // 3, 8 threads become 3; with count 0 or threads 0 the result is 1.
  threads = std::clamp(threads, 1, std::max(count, 1));
  // Each next++ claims one index atomically, so no two threads run the same k and faster threads
  // simply take more of them.
  std::atomic<int> next{0};
  int done = 0;  // under guard
  std::exception_ptr failure;
  std::mutex guard;
  std::condition_variable finished;
  const auto fail = [&](std::exception_ptr e) {
    const std::lock_guard<std::mutex> lock(guard);
    if (!failure) failure = e;
    // Moving the counter to the end makes every later claim fail the k < count test. Jobs already
    // running still finish, and only the first exception is kept.
    next = count;
  };
  const auto worker = [&] {
    for (int k = next++; k < count; k = next++) {
      try {
        job(k);
      } catch (...) {
        fail(std::current_exception());
      }
      {
        const std::lock_guard<std::mutex> lock(guard);
        // Counted after a failed job too, and under guard because the calling thread reads done in
        // its wait condition: a change made outside the lock could slip in between its test and
        // its sleep.
        ++done;
      }
      // fail() does not notify by itself. A worker passes here after a failed job as well, and
      // that wakes the calling thread to see failure.
      finished.notify_one();
    }
  };
  if (threads == 1) {
    // With one thread the jobs run in order on the calling thread, so k + 1 is the number done. An
    // exception from progress is handled like one from a job: fail() ends the loop.
    for (int k = next++; k < count; k = next++) {
      try {
        job(k);
        if (progress) progress(k + 1, count);
      } catch (...) {
        fail(std::current_exception());
      }
    }
  } else {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    // The calling thread tells the progress while the others work.
    int told = 0;
    std::unique_lock<std::mutex> lock(guard);
    while (done < count && !failure) {
      finished.wait(lock, [&] { return done > told || failure; });
      if (failure) continue;
      told = done;
      if (!progress) continue;
      // progress is the caller's code and may be slow, so it runs without the lock; otherwise
      // workers would block when recording a finished job.
      lock.unlock();
      try {
        progress(told, count);
      } catch (...) {
        fail(std::current_exception());
      }
      lock.lock();
    }
    // The workers need guard to record their last jobs, so joining while holding it would
    // deadlock. The joins must also come before the rethrow, since the workers use this function's
    // locals by reference.
    lock.unlock();
    for (std::thread& t : pool) t.join();
  }
  if (failure) std::rethrow_exception(failure);
}

Series series_on_ages(const Series& on_depth, const std::vector<double>& depth,
                      const std::vector<double>& ages, bool ages_increase) {
  Series s;
  s.path = on_depth.path;
  const int n = static_cast<int>(on_depth.t.size());
  s.t.resize(on_depth.t.size());
  s.x = on_depth.x;
  ages::interpolate_ages(depth.data(), ages.data(), static_cast<int>(depth.size()), on_depth.t.data(), n,
                   s.t.data());
  // Times and values are reversed together so that each value stays with its age. Depths 0, 1, 2
  // with ages 4900, 4890, 4880 become times 4880, 4890, 4900, the deepest value first.
  if (!ages_increase) {
    std::reverse(s.t.begin(), s.t.end());
    std::reverse(s.x.begin(), s.x.end());
  }
  return s;
}

// Only FatalError becomes a refusal of this one member. Any other exception leaves through
// for_each_member and ends the whole analysis. The fit gets one thread because the members already
// run in parallel.
MemberFit fit_member(const Series& on_depth, const ages::AgeEnsemble& e, int k,
                     const FitRequest& request, const BootstrapRequest& boot,
                     const std::string& name) {
  MemberFit m;
  try {
    Result r = analyse_fit(series_on_ages(on_depth, e.depth, e.members[k], e.ages_increase),
                           request, 1);
    if (boot.block) {
      // The limit is the member's own nreg, so one block length may suit some members and be
      // refused for others. With 60 points, 59 is accepted and 60 is not.
      if (!(*boot.block > 0 && *boot.block < r.fit.nreg))
        fatal(name + "the block length " + std::to_string(*boot.block) + " must lie in 1.." +
              std::to_string(r.fit.nreg - 1) + " for " + std::to_string(r.fit.nreg) +
              " points");
      m.l = *boot.block;
    } else {
      m.l = block_length(r.fit.treg.data(), r.fit.nreg, r.diagnostics.autoco.tau);
    }
    // Moved last: block_length above still reads r.fit, and a refused block length must leave
    // m.fit empty, which is how analyse_ensemble recognises a member to leave out.
    m.fit = std::move(r.fit);
  } catch (const FatalError& refused) {
    m.refusal = refused.what();
  }
  return m;
}

void resample_member(const Fit& f, int l, double seed, int share, float* t1, float* x1,
                     float* t2, float* x2, float* duration, float* midpoint) {
  // The generator and the scratch space are local, so a member's resamples depend on its seed and
  // not on which thread runs it or when.
  Ran7no gen{seed};
  BootstrapScratch scratch = make_bootstrap_scratch(f.nreg, 1);
  block_bootstrap(f.treg.data(), f.xfit.data(), f.sreg.data(), f.r.data(), f.wreg.data(), f.nreg,
                  l, f.srch_i, share, gen, t1, x1, t2, x2, duration, midpoint, Progress{}, 1,
                  scratch);
  // A NaN left in midpoint would reach std::sort in percentile_interval, whose ordering NaN
  // breaks.
  for (int k = 0; k < share; ++k)
    if (!std::isfinite(midpoint[k])) midpoint[k] = ramp_midpoint(t1[k], t2[k]);
}

std::vector<std::size_t> share_offsets(int B, int used) {
  // One entry more than there are members, so that offset[j + 1] - offset[j] is the share of the
  // last one too. Shares of 13, 13, 12 and 12 would give 0, 13, 26, 38, 50.
  std::vector<std::size_t> offset(static_cast<std::size_t>(used) + 1, 0);
  for (int j = 0; j < used; ++j)
    offset[j + 1] = offset[j] + static_cast<std::size_t>(ages::resample_share(B, used, j));
  return offset;
}

void summarise_ensemble(EnsembleResult& out, const Result& med,
                        const std::vector<const Fit*>& fits) {
  out.fit_method = med.intervals ? med.intervals->method : "bootstrap-percentile";
  // The four lists must follow the order of kTimingParameters, because the loop below pairs
  // point[i] with kTimingParameters[i].
  std::vector<float> point[4];
  out.member_fits.clear();
  for (const Fit* f : fits) {
    out.member_fits.push_back(f->fitres);
    point[0].push_back(f->fitres.t1);
    point[1].push_back(f->fitres.t2);
    point[2].push_back(f->duration);
    point[3].push_back(f->midpoint);
  }
  for (std::size_t i = 0; i < kTimingParameters.size(); ++i) {
    const int p = kTimingParameters[i];
    if (med.intervals) {
      const ParameterInterval& v = parameter_member(med.intervals->level95, p);
      const BoundReasons& why = parameter_member(med.intervals->unbounded95, p);
      out.fit[i] = {why.lower ? NAN : v.lower, why.upper ? NAN : v.upper};
    } else {
      // This branch dereferences med.bootstrap, so a median result without calibrated intervals
      // must carry a bootstrap. Flags 0 and 3 belong to the 2.5 and 97.5 % bounds.
      const ParameterSummary& s = parameter_member(med.bootstrap->summary, p);
      out.fit[i] = {s.unbounded[0] ? NAN : s.p2_5, s.unbounded[3] ? NAN : s.p97_5};
    }
    out.ages[i] = percentile_interval(point[i]);
    out.total[i] = percentile_interval(parameter_member(out, p));
  }
}

std::uint64_t ensemble_memory(std::uint64_t n, std::uint64_t nd, int members) {
  // A negative count is taken as 0, since the cast would otherwise make it huge. For 100 members,
  // 50 depths and 1000 points the result is 100 * (400 + 40000) = 4040000 bytes.
  const auto m = static_cast<std::uint64_t>(std::max(members, 0));
  return m * (nd * 8 + n * kBytesPerMemberPoint);
}

void check_ensemble_request(const std::string& name, const Series& on_depth,
                            const ages::AgeEnsemble& e, const FitRequest& request,
                            const BootstrapRequest& boot) {
  const int members = static_cast<int>(e.members.size());
  const int nd = static_cast<int>(e.depth.size());
  if (const auto out = ages::first_outside(e.depth.data(), nd, on_depth.t.data(),
                                           static_cast<int>(on_depth.t.size())))
    fatal(name + "the depth " + shortest(on_depth.t[*out]) +
          " lies outside the age ensemble's depths " + shortest(e.depth.front()) + " to " +
          shortest(e.depth.back()) + " (" + e.path + "): ages are not extrapolated");
  if (request.estimator == Estimator::posterior)
    fatal(name + "the age ensemble is pooled over the resamples of the least-squares fit: it "
                 "needs --estimator lsq");
  if (boot.B <= 0)
    fatal(name + "the age ensemble shares the resamples among its members: it needs a bootstrap");
  // Compared with all members before any is fitted. Failures only lower the number that share B,
  // so one resample each remains possible.
  if (boot.B < members)
    fatal(name + std::to_string(boot.B) + " resamples are fewer than the " +
          std::to_string(members) + " members of the age ensemble: at least one each is needed");
}

EnsembleResult analyse_ensemble(const Series& on_depth, const ages::AgeEnsemble& e,
                                const FitRequest& request, const BootstrapRequest& boot) {
  const std::string name = on_depth.path.empty() ? "" : on_depth.path + ": ";
  const int members = static_cast<int>(e.members.size());
  check_ensemble_request(name, on_depth, e, request, boot);

  EnsembleResult out;
  out.not_monotonic = e.not_monotonic;
  out.incomplete = e.incomplete;

  // The members' fits, then the resamples shared out among those that could be fitted.
  const Progress& told = boot.members_progress;
  // Sized before the threads start, so each job writes its own element and the vector never
  // reallocates under them.
  std::vector<MemberFit> fits(static_cast<std::size_t>(members));
  for_each_member(
      members, boot.threads,
      [&](int k) { fits[static_cast<std::size_t>(k)] = fit_member(on_depth, e, k, request, boot, name); },
      told ? Progress([&](int done, int) { told(done, 2 * members); }) : Progress{});
  // Holds original member indices in rising order. The pooled order and first_failure therefore
  // follow the ensemble's order, not the order in which threads finished.
  std::vector<int> used;
  for (int k = 0; k < members; ++k) {
    if (fits[k].fit) {
      used.push_back(k);
    } else {
      if (out.failed == 0) out.first_failure = fits[k].refusal;
      ++out.failed;
    }
  }
  if (used.empty())
    fatal(name + "no member of the age ensemble could be fitted; the first: " +
          out.first_failure);
  out.members_used = static_cast<int>(used.size());
  const std::vector<std::size_t> offset = share_offsets(boot.B, out.members_used);
  for (auto* v : {&out.t1, &out.x1, &out.t2, &out.x2, &out.duration, &out.midpoint})
    v->assign(offset.back(), 0.0f);
  // Refused members count as done here. With 5 members and 1 refused, the first resampled member
  // counts as 5 + 1 + 1 = 7 of 10 and the fourth as 10. The seed uses the original index used[j],
  // so a refused neighbour does not change it.
  for_each_member(
      out.members_used, boot.threads,
      [&](int j) {
        const std::size_t at = offset[j];
        resample_member(*fits[used[j]].fit, fits[used[j]].l, ages::member_seed(boot.seed, used[j]),
                        static_cast<int>(offset[j + 1] - at), out.t1.data() + at,
                        out.x1.data() + at, out.t2.data() + at, out.x2.data() + at,
                        out.duration.data() + at, out.midpoint.data() + at);
      },
      told ? Progress([&](int done, int) { told(members + out.failed + done, 2 * members); })
           : Progress{});

  // The median age scale, analysed in full as a series on it would be.
  out.median = analyse(series_on_ages(on_depth, e.depth,
                                      e.central.empty() ? ages::median_ages(e.members) : e.central,
                                      e.ages_increase),
                       request, boot);
  std::vector<const Fit*> kept;
  // These pointers lead into fits, which must stay alive and unresized until the summary is done.
  for (int k : used) kept.push_back(&*fits[k].fit);
  // The second argument is part of the first. This works because summarise_ensemble writes other
  // fields of out and leaves median alone.
  summarise_ensemble(out, out.median, kept);
  return out;
}

ages::AgeEnsemble counting_error_ensemble(const Series& series, const Series& errors,
                                          int members, double seed) {
  const std::string name = series.path.empty() ? "" : series.path + ": ";
  // The times must match exactly, element by element, because errors.x[i] is paired with
  // series.t[i] by index below.
  if (errors.t != series.t)
    fatal(name + "the age errors are not given on the same lines as the values (a value or an "
                 "error is missing where the other is not): every kept line needs both");
  const std::size_t n = series.t.size();
  ages::AgeEnsemble e;
  e.path = series.path;
  std::vector<double> sd(n);
  for (std::size_t i = 0; i < n; ++i) {
    e.depth.push_back(static_cast<double>(series.t[i]));
    if (i > 0 && !(e.depth[i] > e.depth[i - 1]))
      fatal(name + "the ages " + shortest(series.t[i]) + " of two neighbouring samples are equal: "
                   "a counted age scale has one age per sample");
    sd[i] = static_cast<double>(errors.x[i]);
    // Written as a negation so that NaN is refused as well. An error of exactly 0 is accepted.
    if (!(sd[i] >= 0.0))
      fatal(name + "the age error " + shortest(errors.x[i]) + " at age " + shortest(series.t[i]) +
            " is below 0");
  }
  // With central set, analyse_ensemble uses the counted ages themselves for the median analysis
  // instead of the median of the drawn scales.
  e.central = e.depth;
  e.members = ages::counting_error_members(e.depth.data(), sd.data(), static_cast<int>(n),
                                           members, seed);
  for (int k = 0; k < members; ++k) e.names.push_back("member " + std::to_string(k + 1));
  return e;
}

}  // namespace brelvan::engine
