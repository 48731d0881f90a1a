// The analysis of a series given on depth with an ensemble of age scales: every member's fit and
// its share of the resamples, the median age scale's analysis, and the three 95 % intervals of
// the timing (the fit's own, the members' spread, and both pooled).
#pragma once

#include <array>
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
// Refused with FatalError naming on_depth.path: a depth of the series outside the ensemble's
// range (naming it and the range), B below the members (at least one resample each), B = 0,
// Estimator::posterior, and every member's fit refused (with the first refusal). A member whose
// fit is refused is left out and counted; the others go on.
EnsembleResult analyse_ensemble(const Series& on_depth, const ages::AgeEnsemble& e,
                                const FitRequest& request, const BootstrapRequest& boot);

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
