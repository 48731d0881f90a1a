// Lags between the change points of two series: from the fits and from the k-th resample of
// each, per event and combined over events.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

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
struct EventLags {
  Lag t1, t2, midpoint;
  std::vector<float> d_t1, d_t2, d_midpoint;  // the resampled lags, in resample order
};
EventLags event_lags(const engine::Result& a, const engine::Result& b);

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
enum class CombineRule { mean, product, median };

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
};
CombinedLags combine(const std::vector<EventLags>& events, CombineRule rule = CombineRule::mean);

// Two series analysed for their lags: both fitted with request, then bootstrapped, jointly
// when the fits cover the same times (same_times: the same seed and block length, without a
// requested block the longer of the two suggested lengths, so that the same blocks are drawn in
// both), independently otherwise (B's generator from independent_seed). Each side is then the
// engine::analyse of its series with its seed and block length. Refusals throw FatalError
// naming the series' path. Precondition: boot.B >= 2.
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
