// The analysis of a series given on depth with an ensemble of age scales: every member's fit and
// its share of the resamples, the median age scale's analysis, and the three 95 % intervals of
// the timing (the fit's own, the members' spread, and both pooled).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ages/ensemble.h"
#include "engine/engine.h"

namespace brelvan::engine {

// The parameters of the timing the age model moves, as positions in kParameterNames: t1, t2,
// duration and midpoint. The levels do not depend on the age scale.
inline constexpr std::array<int, 4> kTimingParameters = {0, 2, 4, 5};

struct AgeInterval {
  double lower = 0.0, upper = 0.0;  // NaN where not determined (calibrated bounds are doubles)
};
// One interval per timing parameter, in the order of kTimingParameters.
using TimingIntervals = std::array<AgeInterval, 4>;

struct EnsembleResult {
  Result median;            // the analysis on the median age scale, as without an age model
  int members_used = 0;     // members fitted
  int not_monotonic = 0;    // left out when read
  int incomplete = 0;
  int failed = 0;           // members whose fit was refused (too few points in the interval, ...)
  std::string first_failure;  // the first such refusal's sentence
  std::vector<Fitres> member_fits;  // of the used members, in the file's order
  // The pooled resamples of all used members, member after member, B in all.
  std::vector<float> t1, x1, t2, x2, duration, midpoint;
  std::string fit_method;   // the median analysis' interval: its calibrated method, or
                            // "bootstrap-percentile"
  TimingIntervals fit, ages, total;
};

// Runs job(k) for k = 0..count-1 on up to `threads` threads, each k once. progress, when given,
// is called from the calling thread with (done, count) as jobs finish (at most once per finished
// job, never twice with the same count), last with (count, count). The first exception of a job
// or of progress stops the others from starting more and is passed on once all threads have
// stopped.
void for_each_member(int count, int threads, const std::function<void(int)>& job,
                     const Progress& progress = {});

// One member's fit as its bootstrap needs it: the fit and its block length, or the sentence
// that refused it.
struct MemberFit {
  std::optional<Fit> fit;
  int l = 0;           // boot.block where given, else block_length() from the residuals' tau
  std::string refusal;  // empty when fitted
};

// The fit of request to on_depth on member k of e (series_on_ages), in one thread. A refusal of
// the fit, or a boot.block outside 1..nreg-1 (naming `name`, the series' "PATH: "), is kept in
// refusal, not thrown.
MemberFit fit_member(const Series& on_depth, const ages::AgeEnsemble& e, int k,
                     const FitRequest& request, const BootstrapRequest& boot,
                     const std::string& name);

// The share resamples of f's block bootstrap with block length l from a generator started at
// seed, in one thread, into t1[0..share-1] ... midpoint[0..share-1]; a midpoint that is not a
// number (a resample without a ramp) is made ramp_midpoint(t1, t2), as the pooled arrays hold it.
void resample_member(const Fit& f, int l, double seed, int share, float* t1, float* x1,
                     float* t2, float* x2, float* duration, float* midpoint);

// The offsets of the used members' shares in the pooled arrays: offset[j] .. offset[j + 1] - 1
// for the j-th used member (resample_share of B among used members), offset[used] = B.
std::vector<std::size_t> share_offsets(int B, int used);

// Fills e.fit, e.ages, e.total and e.fit_method from the median analysis (its calibrated 95 %
// intervals, else its bootstrap's 2.5 and 97.5 % percentiles; a bound the data do not determine
// NaN), the members' fits (fits, in the order of e.member_fits, whose t1, t2, duration and
// midpoint are taken) and e's pooled resamples. e.member_fits is set from fits.
void summarise_ensemble(EnsembleResult& e, const Result& median,
                        const std::vector<const Fit*>& fits);

// The memory the members of an age ensemble add to analyses of n points in all (the two series
// of a lag together): each member's age scale at nd depths (8 bytes each), and each member's fits
// kept until the resamples are drawn (kBytesPerMemberPoint per point). The pooled resamples are
// the B of the analysis itself.
inline constexpr std::uint64_t kBytesPerMemberPoint = 40;
std::uint64_t ensemble_memory(std::uint64_t n, std::uint64_t nd, int members);

// Analyses on_depth (the values at depths, as load_table gives them) with every member of e:
// the depths' ages interpolated on the member (ages::interpolate_ages; in increasing age, the
// series reversed when ages decrease with depth), the fit of request, the diagnostics and
// resample_share(B, members, k) resamples of the block bootstrap (the block length of
// boot.block, else suggested from the member's tau) from ages::member_seed(boot.seed, k); the
// members run on boot.threads threads, one member to a thread at a time, with the same bits for
// every count. The median age scale (e.central where it is given) gets the analysis of request and boot (its bootstrap and
// calibrated intervals) as a series on that scale would. Intervals: fit, the median analysis'
// 95 % interval (calibrated where it has them, else the bootstrap's 2.5 and 97.5 %
// percentiles); ages, the 2.5 and 97.5 % percentiles (engine::percentile) of the members' fits;
// total, those of the pooled resamples.
// Progress: boot.members_progress with (done, 2 M) for M members, the fits first (done 1..M),
// then the resamples (a member not fitted counts as done), last (2 M, 2 M); then the median
// analysis' boot.progress and boot.intervals_progress.
// Refused with FatalError naming on_depth.path: a depth of the series outside the ensemble's
// range (naming it and the range), B below the members (at least one resample each), B = 0,
// Estimator::posterior, and every member's fit refused (with the first refusal). A member whose
// fit is refused is left out and counted; the others go on.
EnsembleResult analyse_ensemble(const Series& on_depth, const ages::AgeEnsemble& e,
                                const FitRequest& request, const BootstrapRequest& boot);

// The refusals analyse_ensemble makes before any fit (naming `name`, "PATH: " or empty): a
// depth outside the ensemble's range, Estimator::posterior, B = 0, B below the members.
void check_ensemble_request(const std::string& name, const Series& on_depth,
                            const ages::AgeEnsemble& e, const FitRequest& request,
                            const BootstrapRequest& boot);

// The ensemble of a counting error: the series on its counted ages (times strictly increasing)
// with errors.x at the same times the 1-sigma error of each age (the caller halves a maximum
// counting error): `members` scales drawn by ages::counting_error_members from seed; its depths
// are the counted ages, and so is its central scale.
// Refused with FatalError naming series.path: times that differ between the two (a value or an
// error missing on one line), equal neighbouring times and an error below 0.
ages::AgeEnsemble counting_error_ensemble(const Series& series, const Series& errors,
                                          int members, double seed);

// The series on_depth on the age scale ages (at e.depth): the interpolated ages as times, in
// increasing order. Precondition: every depth within the ensemble's range, ages monotonic.
Series series_on_ages(const Series& on_depth, const std::vector<double>& depth,
                      const std::vector<double>& ages, bool ages_increase);

}  // namespace brelvan::engine
