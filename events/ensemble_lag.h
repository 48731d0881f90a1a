// Lags between two proxies of one core given on depth with one age model: both series on each
// member's ages, the lag of each member and of its share of the resamples, pooled over members.
#pragma once

#include <string>
#include <vector>

#include "ages/ensemble.h"
#include "engine/ensemble.h"
#include "events/lag.h"

namespace brelvan::events {

// The lags of one event with an age model. The two sides share every member: on member k both
// are fitted and resampled on that member's ages, so a lag depends on the member only through
// the age difference of the two transitions' depths.
struct EnsembleLags {
  PairAnalysis median;         // both series on the median age scale, analysed as analyse_pair
  engine::EnsembleResult a, b; // each side's age model (median left empty: it is median.a, .b)
  int members_used = 0;        // members on which both sides were fitted
  int resamples = 0;           // B, pooled
  // The lags B - A of t1, t2 and the midpoint, each a Lag (estimate, median, 90 and 95 %,
  // P(lag < 0)): fit, the median scale's resampled lags (median.lags); ages, the members' lags
  // (each member's fit of B minus its fit of A: estimate the median lag); total, all members'
  // resampled lags pooled (estimate the median scale's).
  Lag fit[3], ages[3], total[3];
  // The pooled resampled lags, member after member, for --estimates and combining events.
  std::vector<float> d_t1, d_t2, d_midpoint;
};

// Analyses the pair a, b (values at depths) with every member of e: on member k both on its ages
// (engine::series_on_ages), both fitted with request, a member left out (and counted as not
// fitted on both sides) when either fit is refused; then resample_share(B, used, j) resamples of
// each side from ages::member_seed(boot.seed, k): jointly when the two fits cover the same
// times (the same seed and, without boot.block, the longer of the two members' block lengths),
// B's from independent_seed of it otherwise, as analyse_pair resamples one pair. Members run on
// boot.threads threads with the same bits for any count; boot.members_progress is told (done,
// 2 M) as analyse_ensemble tells it. The median age scale (e.central where given) gets
// analyse_pair with request and boot.
// Refused with FatalError naming the series: what analyse_ensemble refuses (a depth outside the
// ensemble, B below the members, B = 0, the posterior) and no member on which both fit.
EnsembleLags analyse_pair_ensemble(const engine::Series& a, const engine::Series& b,
                                   const ages::AgeEnsemble& e, const engine::FitRequest& request,
                                   const engine::BootstrapRequest& boot);

// The event's lags over the age model, as --estimates writes them and the events are combined:
// t1, t2 and midpoint the total lags, the resampled lags the pooled ones.
EventLags pooled_lags(const EnsembleLags& e);

// The ensemble of a counting error shared by two series of one core: a and b on their counted
// ages (each strictly increasing) with a_errors and b_errors the 1-sigma errors at the same
// times; the members are drawn (engine::counting_error_ensemble) on the union of both series'
// ages, where an age of both must carry the same error.
// Refused with FatalError naming the series: what counting_error_ensemble refuses, and an age of
// both series with two different errors.
ages::AgeEnsemble shared_counting_error_ensemble(const engine::Series& a,
                                                 const engine::Series& a_errors,
                                                 const engine::Series& b,
                                                 const engine::Series& b_errors, int members,
                                                 double seed);

}  // namespace brelvan::events
