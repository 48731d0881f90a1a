// Intervals for the ramp's parameters whose coverage has been measured: the profile
// sum-of-squares inversion calibrated in a simulated AR(1) world, and the warnings for fits on
// which no interval can be trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "intervals/bounds.h"
#include "intervals/noise_choice.h"
#include "model/groups.h"
#include "model/parameters.h"
#include "model/progress.h"

namespace brelvan {

struct ParameterInterval {
  double lower = 0.0, upper = 0.0;
};

using IntervalSet = PerParameter<ParameterInterval>;

struct CalibratedIntervals {
  std::string method;  // "profile-inversion", "profile-inversion-fixed" without constrained null
  IntervalSet level95, level90;   // the calibrated intervals
  // Why each bound of level95 and level90 is not determined by the data (bounds.h): such a
  // bound is not a number there, and a warning names the parameter and the reasons.
  UnboundedSet unbounded95, unbounded90;
  // What the intervals should be read with beyond fit_warnings(): an interval that reaches the
  // search rectangle's edge, or why there are none.
  std::vector<std::string> warnings;
  // The simulated world the critical values come from: the spread of the weighted residuals and
  // the persistence time after bias correction, and what the fit itself gave.
  double sigma = 0.0, tau = 0.0;
  double sigma_fit = 0.0, tau_fit = 0.0;
  int simulations = 0;
  // The noise models fitted to the data and the one the simulated world is drawn from; when it
  // is not ar1, sigma and tau above are the AR(1) fit's, uncorrected, and studentise only.
  NoiseModelChoice noise_model;
  // Critical values of the studentised profile statistic (t1, x1, t2, x2, duration, midpoint).
  double critical95[6] = {}, critical90[6] = {};
  // The parametric bootstrap from the same simulations, kept for comparison (not calibrated).
  IntervalSet percentile95, basic95;
  // The inversion with the fixed critical values above for every parameter: the intervals
  // themselves without IntervalOptions::constrained_null, kept for comparison with it.
  IntervalSet fixed95, fixed90;
};

struct IntervalOptions {
  int simulations = 1000;             // simulated series for the critical values
  int calibration_simulations = 200;  // per round of the bias correction of sigma and tau
  int bias_rounds = 1;                // 0: the world uses the noise estimates as they come
  // The bias correction stops drawing once the standard errors of its mean noise estimates are
  // within this share of them (checked after every 20 series; 0: all calibration_simulations).
  double bias_tolerance = 0.005;
  // AR(1) world, restricted likelihood: where the rectangle's windows hold at most an eighth of
  // the points, each simulated series is drawn as its windows' points and the sums of the
  // stretches around them, its noise estimate's error drawn from the bias correction's full
  // simulations (false: every series drawn and refitted in full, as the intervals first were).
  bool block_sums = true;
  bool jitter = true;                 // place the simulated change points between data times
  // The simulated world's noise: ar1 (the world of the AR(1) fit, bias-corrected), power-law,
  // oscillator, or automatic, chosen by BIC (noise_models.h). Every model is fitted
  // once to the data; only the chosen one is simulated. The statistic is studentised by the
  // AR(1) long-run variance in every world, so that ar1 keeps the intervals' bits.
  NoiseModelKind noise_model = NoiseModelKind::ar1;
  // For studies: the world's noise given rather than chosen (a power-law or oscillator model
  // with its sigma of the weighted noise), as an oracle that knows the truth's noise.
  const NoiseModelFit* world_override = nullptr;
  double tau_override = -1.0;         // for studies: a persistence time for the world
  // Warn when the weighted residuals' spread differs before t1 and after t2 (spread.h); false
  // where the caller has tested it already and chosen the weights by it.
  bool spread_test = true;
  // sigma and tau of the data and of every simulated series by the restricted likelihood of
  // AR(1) noise about the fitted ramp (its levels as fixed effects); false, for studies: the
  // least-squares AR(1) fit of the residuals, which the fitted levels bias low.
  bool restricted_likelihood = true;
  // The AR(1) coefficient of those fits after the scan of eleven values: by Brent's method
  // (about 9 more evaluations of the likelihood); false, for studies: by golden sections (28),
  // as the calibrated world was first built, which gives the same bounds of the times and levels
  // within about 1e-8.
  bool brent = true;
  // Critical values of t1, t2, duration and midpoint under the constrained null:
  // null_simulations series around the best fit restricted to each of null_tests tested values
  // per side of the estimate, interpolated linearly between them (false: the fixed critical
  // value of the simulations around the fit, three to four times cheaper, for very long series).
  bool constrained_null = true;
  int null_simulations = 100;
  int null_tests = 6;
};

// Calibrated 95 % and 90 % intervals for t1, x1, t2, x2, duration and midpoint of the ramp `fit`
// fitted over the rectangle srch_i (1-based positions in treg) to the nreg points treg, xreg
// with weights wreg (1 / s^2).
//
// The noise is taken as AR(1) on the uneven times, sigma and the persistence time estimated by
// the restricted likelihood about the fitted ramp (the levels as fixed effects) and then
// bias-corrected by simulation (the fit still absorbs part of the slow noise). The statistic of
// a tested value is the least weighted sum of squares over the ramps that reach it, minus the
// overall least, divided by the long-run variance sigma^2 (1 + phi) / (1 - phi) of the noise
// (phi the lag-one coefficient at the mean spacing), so that an error in the noise estimates
// largely cancels. Its critical value is the 95 % (90 %) point of that statistic over
// `simulations` series drawn around the fit (change points placed at random within half a
// spacing of the fitted ones, since the truth of a record lies between its data times), each
// with its own noise estimates. For t1, t2, duration and midpoint the critical value is then
// recomputed under the constrained null: around the best ramp that has a tested value, for six
// tested values on each side of the estimate, and interpolated between them, since far from the
// fit the ramps that reach a value have other shapes (longer, shorter, cut by the rectangle)
// whose statistic spreads differently. The interval is the hull of the values whose statistic
// is below its critical value: for t1, t2, duration and midpoint the hull over the candidate
// pairs of data times, for x1 and x2 the hull of the levels profiled over the other level.
//
// Everything in double. Deterministic: simulation k draws from a stream fixed by seed and k,
// and the result is the same for any thread count (threads < 1 is taken as 1). Prints nothing.
// Degenerate input (nreg < 6, no admissible rectangle, non-finite data or weights, a fit that
// is not a number) gives intervals that are not a number and a warning saying why.
//
// progress is called from the calling thread with the simulated series done out of all those
// of the call (the bias correction's, the critical values', the constrained null's), at every
// tenth series of each of those stages and at its end (the bias correction's series that its
// stopping rule leaves undrawn counted as drawn at once): the same calls in the same order for
// any thread count, increasing, the last (total, total); degenerate input, which simulates nothing,
// gives the one call (0, 0). It changes no result; an exception from it stops the computation
// and its threads and is passed on.
CalibratedIntervals calibrated_intervals(const float* treg, const float* xreg, const float* wreg,
                                         int nreg, const SrchI& srch_i, const Fitres& fit,
                                         std::uint64_t seed, int threads,
                                         const IntervalOptions& options = {},
                                         const Progress& progress = {});

// The AR(1) noise of the weighted residuals about the fitted ramp `fit` (the nreg points treg,
// xreg with weights wreg, rectangle srch_i), by the restricted likelihood with the levels as
// fixed effects, before any bias correction: the estimate the calibrated intervals start from.
// In double. Preconditions: nreg >= 6, times increasing, weights positive and finite, fit.t1 <
// fit.t2. Degenerate input (a fit through every point) gives a sigma that is zero or not a
// number and a tau that may be not a number: the caller reads tau only when finite and > 0.
struct RampNoise {
  double sigma = 0.0;  // spread of the weighted noise
  double tau = 0.0;    // persistence time, 0 for none
};
RampNoise restricted_noise(const float* treg, const float* xreg, const float* wreg, int nreg,
                           const SrchI& srch_i, const Fitres& fit);

// Where a fitted ramp leaves the data without a say: near-abrupt (t2 the next data time after t1,
// or a duration below two mean spacings) or a change point at the edge of the rectangle srch_i.
struct FitShape {
  bool abrupt = false;
  bool t1_at_edge = false;
  bool t2_at_edge = false;
};
FitShape fit_shape(const float* treg, int nreg, const SrchI& srch_i, const Fitres& fit);

// The findings of fit_shape as sentences for the user; a finding that does not hold is empty.
struct FitWarnings {
  std::string abrupt, t1_at_edge, t2_at_edge;
};
FitWarnings shape_warnings(const float* treg, int nreg, const SrchI& srch_i, const Fitres& fit);

// The non-empty sentences of shape_warnings in that order (none when the fit is well inside the
// data). Pure: depends on its arguments alone.
std::vector<std::string> fit_warnings(const float* treg, int nreg, const SrchI& srch_i,
                                      const Fitres& fit);

}  // namespace brelvan
