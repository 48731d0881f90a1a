// Lags between the change points of two series: from the fits and from the k-th resample of
// each, per event and combined over events.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"
#include "events/distribution.h"
#include "events/shared_noise.h"

namespace brelvan::events {

// A lag B - A: the estimate from the two fits and the distribution of the differences of the
// resampled pairs (the k-th resample of B minus the k-th of A, in float). Percentiles as
// engine::percentile defines them; p_negative = (resamples with a lag below 0) / B.
struct Lag {
  float estimate = 0.0f, median = 0.0f;
  float p5 = 0.0f, p95 = 0.0f, p2_5 = 0.0f, p97_5 = 0.0f;
  double p_negative = 0.0;
};

// The lag of a parameter whose values are estimate_a, estimate_b in the fits and a[k], b[k]
// (k < n, n >= 1) in the resamples. Differences that are not numbers (never made by the
// bootstrap) would sort arbitrarily: precondition that they are finite.
Lag lag_of(float estimate_a, float estimate_b, const float* a, const float* b, int n);

// The lags of t1, t2 and the midpoint between two analyses with a bootstrap each of equal B.
// With the posterior (posterior true) the lags t1, t2, midpoint are those of the distributions
// p_t1, p_t2, p_midpoint (lag_of_distribution) and the resampled lags, when there was a
// bootstrap, are kept beside them for --estimates only.
struct EventLags {
  Lag t1, t2, midpoint;
  std::vector<float> d_t1, d_t2, d_midpoint;  // the resampled lags, in resample order
  bool posterior = false;
  LagDistribution p_t1, p_t2, p_midpoint;     // with the posterior: the lags' distributions
  // With the posterior: how the distributions were formed (kPosteriorDifference or
  // kPosteriorSharedNoise) and, for the latter, what went into them.
  const char* method = "";
  double tau_a = 0.0, tau_b = 0.0;   // the persistence times of the two lag posteriors
  double cross_correlation = 0.0;    // of the two noises, residual_cross_correlation
  LagShares shares;                  // the shares of the lags' variance it cancels
  double scale_t1 = 1.0, scale_t2 = 1.0, scale_midpoint = 1.0;  // sqrt(1 - share), >= 0
};

// The names of the two ways of forming posterior lags (EventLags::method, the JSON's
// "lag_method").
inline constexpr const char* kPosteriorDifference = "posterior-difference";
inline constexpr const char* kPosteriorSharedNoise = "posterior-fixed-tau-shared-noise";
EventLags event_lags(const engine::Result& a, const engine::Result& b);

// The marginal distributions of one fit's posterior: t1 over the grid times treg[i - 1]
// (i = i1l..i1r) with masses t1_mass, t2 likewise, and the midpoint (t1 + t2) / 2 (in double)
// over p.pairs with masses exp(log probability); values of no mass left out, equal values merged
// (masses summed in pair order). Preconditions: p.summary.valid, p.pairs of the rectangle of f.
struct PosteriorMarginals {
  LagDistribution t1, t2, midpoint;
};
PosteriorMarginals posterior_marginals(const engine::Fit& f, const engine::RampPosterior& p);

// The lag of a distribution: estimate and median its median, the limits its quantiles 0.05,
// 0.95, 0.025, 0.975 and p_negative its mass below 0 (summarise), each rounded once to float.
Lag lag_of_distribution(const LagDistribution& d);

// The posterior lags B - A of two independent fits: the lag of t1 the difference_distribution
// of the two t1 marginals, t2 likewise, the midpoint that of the two midpoint distributions
// (posterior_marginals); p_* hold them, d_* the resampled lags when both have a bootstrap.
// A posterior without weight, or without its pairs, throws FatalError naming the series' path.
EventLags posterior_event_lags(const engine::Result& a, const engine::Result& b);

// The posterior of the fit f with the persistence time fixed at tau (>= 0, finite; 0 white
// noise) and the log probability of every pair, the levels' marginals left out (a lag reads the
// change points alone). An input ramp_posterior cannot take is refused with FatalError naming
// the cause.
engine::RampPosterior fixed_tau_posterior(const engine::Fit& f, double tau);

// The persistence time of the lag posterior of f: the restricted-likelihood AR(1) estimate
// about its least-squares ramp (restricted_noise), 0 when that is not a finite positive number
// or the fit has fewer than 6 points; sigma the noise's spread (not a number then).
brelvan::RampNoise lag_noise(const engine::Fit& f);

// The lags of brelvan lag --estimator posterior (kPosteriorSharedNoise). Each side's posterior
// again with its persistence time fixed at lag_noise (the fit's own posterior, tau integrated,
// is left as it is: with tau integrated the lag intervals hold a known lag far more often than
// they say), the lags the differences of their marginals as posterior_event_lags forms them;
// then the noise the two share: its cross-correlation from the two fits' weighted residuals
// (residual_cross_correlation, with the lag posteriors' persistence times), the shares of each
// lag's variance it cancels (cancelled_shares of the two lag posteriors'
// posterior_mean_influence), and each lag distribution's spread about its median multiplied by
// sqrt(max(0, 1 - share)) (scaled_about_median): two fits made apart cannot see noise that
// cancels in their difference. d_* as posterior_event_lags. Refusals throw FatalError naming
// the series' path.
EventLags shared_noise_lags(const engine::Result& a, const engine::Result& b);

// How the events' lags are combined into one (docs/lags.md, "Combining events").
//   mean:    the mean lag over events: its estimate the mean of the events' estimates, its k-th
//            resample the mean of the events' k-th resampled lags (sums in double in event
//            order, divided by the count, rounded once to float); summarised as lag_of does.
//   product: the lag every event measures when all measure one common lag: the normalised
//            product of the events' densities, product_of_densities of their resampled lags
//            on kProductGridPoints points; estimate and median its median, the intervals and
//            P(lag < 0) from its cdf (grid_quantile, grid_cdf), rounded once to float.
//   median:  its estimate the median of the events' median lags, its k-th resample the median
//            of the events' k-th resampled lags (engine::percentile at 0.5), summarised as
//            lag_of does.
// With the posterior (every event's posterior true) the rules take the events' distributions:
//   mean:    mean_distribution with step posterior_mean_step(), summarised by
//            lag_of_distribution.
//   product: product_of_densities of the weighted distributions on kProductGridPoints points,
//            summarised as above.
//   median:  its estimate the median of the events' median lags; its interval and P(lag < 0)
//            from kMedianDraws draws of one value per event (ran7 from seed, the events in
//            order, each value the quantile of a uniform draw), the k-th resample the median of
//            the k-th draw, summarised as lag_of does.
enum class CombineRule { mean, product, median };

// The posterior median rule's Monte Carlo draws, and the most points of the mean's grid.
inline constexpr int kMedianDraws = 100000;
inline constexpr double kMeanGridPoints = 1e6;

// The step of the mean's grid: the smallest positive spacing between adjacent values of any
// event's distribution, but at least (sum of the events' ranges) / kMeanGridPoints; 1 when no
// distribution has two values. events non-empty, each non-empty.
double posterior_mean_step(const std::vector<LagDistribution>& events);

// "mean", "product", "median".
const char* rule_name(CombineRule rule);
// The rule of that name; false (rule untouched) for any other text.
bool rule_of_name(const std::string& name, CombineRule& rule);

// The lag over events by rule, and the median of the events' estimates. Precondition: at least
// one event, equal B in all.
struct CombinedLags {
  CombineRule rule = CombineRule::mean;
  int events = 0;
  Lag t1, t2, midpoint;
  float median_t1 = 0.0f, median_t2 = 0.0f, median_midpoint = 0.0f;  // median of the estimates
  bool posterior = false;  // combined from the events' posterior distributions
  double step_t1 = 0.0, step_t2 = 0.0, step_midpoint = 0.0;  // posterior mean: the grid steps
};
// seed: the generator start of the posterior median rule's draws (a whole number in
// [1, 2^31 - 2]); unused otherwise. Precondition: every event's posterior alike.
CombinedLags combine(const std::vector<EventLags>& events, CombineRule rule = CombineRule::mean,
                     double seed = kBootstrapSeed);

// Two series analysed for their lags: both fitted with request, then bootstrapped, jointly
// when the fits cover the same times (same_times: the same seed and block length, without a
// requested block the longer of the two suggested lengths, so that the same blocks are drawn in
// both), independently otherwise (B's generator from independent_seed). Each side is then the
// engine::analyse of its series with its seed and block length. With Estimator::posterior both
// are fitted with their posterior, the lags are shared_noise_lags, and the bootstrap runs only
// when boot.B > 0. Refusals throw FatalError
// naming the series' path. Precondition: boot.B >= 2, or boot.B = 0 with the posterior.
struct PairAnalysis {
  engine::Result a, b;
  bool joint = false;
  EventLags lags;
};
PairAnalysis analyse_pair(const engine::Series& a, const engine::Series& b,
                          const engine::FitRequest& request, const engine::BootstrapRequest& boot);

// Whether the two fits cover exactly the same times (equal count and equal bits): then the
// same resampled blocks in both keep the noise the two share.
bool same_times(const engine::Fit& a, const engine::Fit& b);

// The generator start of B's bootstrap when the two are resampled independently: the state
// 2^30 steps after seed, so that the two streams do not overlap for fewer than 2^30 draws.
double independent_seed(double seed);

}  // namespace brelvan::events
