#include "intervals/intervals.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "intervals/blocks.h"
#include "intervals/critical.h"
#include "intervals/inversion.h"
#include "intervals/noise.h"
#include "intervals/noise_models.h"
#include "intervals/simulate.h"
#include "intervals/spread.h"
#include "intervals/surface.h"
#include "intervals/warnings.h"
#include "regression/serpentine.h"

namespace brelvan {

namespace {

// Intervals that are all not a number, with `why` as the one warning.
CalibratedIntervals not_a_number(const std::string& why) {
  using namespace calibration;
  CalibratedIntervals out;
  out.method = "profile-inversion";
  for (IntervalSet* s :
       {&out.level95, &out.level90, &out.fixed95, &out.fixed90, &out.percentile95, &out.basic95})
    for (int p = 0; p < kParams; ++p) parameter_member(*s, p) = {kNaN, kNaN};
  out.warnings.push_back(why);
  return out;
}

// calibrated_intervals with its series counted in tally, whose total is set once the input is
// found fit for them (it stays 0 otherwise).
CalibratedIntervals intervals_of(const float* treg, const float* xreg, const float* wreg,
                                 int nreg, const SrchI& srch_i, const Fitres& fit,
                                 std::uint64_t seed, int threads, const IntervalOptions& options,
                                 calibration::Tally& tally) {
  using namespace calibration;
  if (nreg < 6)
    return not_a_number("No calibrated intervals: they need at least 6 points in the interval, "
                        "it holds " + std::to_string(nreg) + ", so every bound is not a number.");
  if (!admissible(srch_i, nreg))
    return not_a_number("The search rectangle holds no pair of change points.");
  for (int k = 0; k < nreg; ++k)
    if (!std::isfinite(treg[k]) || !std::isfinite(xreg[k]) || !(wreg[k] > 0.0f) ||
        !std::isfinite(wreg[k]) || (k > 0 && !(treg[k] > treg[k - 1])))
      return not_a_number(
          "Calibrated intervals need finite values, positive weights and increasing times.");
  if (!std::isfinite(fit.t1) || !std::isfinite(fit.x1) || !std::isfinite(fit.t2) ||
      !std::isfinite(fit.x2) || !(fit.t1 < fit.t2))
    return not_a_number("The fit is not a ramp: no calibrated intervals.");
  const int M = std::max(options.simulations, 20);

  Design d = make_design(treg, wreg, nreg, srch_i);
  d.restricted = options.restricted_likelihood;
  d.brent = options.brent;
  if (d.restricted) d.scan = scan_factors(d);
  const int i_fit = position_of(treg, srch_i.i1l, srch_i.i1r, fit.t1);
  const int j_fit = position_of(treg, std::max(srch_i.i1l + 1, srch_i.i2l), srch_i.i2r, fit.t2);
  if (i_fit == 0 || j_fit == 0 || j_fit <= i_fit)
    return not_a_number("The fit's change points are not data times of the search rectangle.");

  CalibratedIntervals out;
  out.method = options.constrained_null ? "profile-inversion" : "profile-inversion-fixed";
  out.simulations = M;
  const Ramp fitted{fit.t1, fit.x1, fit.t2, fit.x2};

  // The observed series: its surface, residuals and noise.
  Scratch obs;
  obs.x.assign(xreg, xreg + nreg);
  load_values(d, obs.x.data(), obs.v);
  const Noise observed = fitted_noise(d, obs.x.data(), obs.v.c, fitted);
  // A ramp through every point leaves no spread to simulate, and every statistic would be 0 / 0.
  if (!(observed.lrv > 0.0) || !std::isfinite(observed.lrv))
    return not_a_number(
        "The fitted ramp leaves no noise to calibrate against (the weighted residuals have no "
        "spread): no calibrated intervals.");
  out.sigma_fit = observed.sigma;
  out.tau_fit = observed.tau;

  // The models of the noise, fitted once to the data; a world other than AR(1) is prepared once
  // and every simulated series is drawn from it.
  if (!d.restricted) obs.x.assign(xreg, xreg + nreg);  // least squares left residuals there
  if (options.spread_test) {
    const std::string spread =
        spread_warning(spread_change(d, obs.x.data(), fitted, observed.tau));
    if (!spread.empty()) out.warnings.push_back(spread);
  }
  out.noise_model = choose_noise(d, obs.x.data(), obs.v.c, fitted, observed.sigma, observed.tau,
                                 options.noise_model, threads);
  std::vector<double>().swap(obs.x);  // only its sums are read from here on
  if (options.world_override != nullptr) {
    out.noise_model.candidates.push_back(*options.world_override);
    out.noise_model.chosen = options.world_override->kind;
  }
  NoiseWorld world;
  const bool other_world = out.noise_model.chosen != NoiseModelKind::ar1;
  if (other_world) {
    for (const NoiseModelFit& m : out.noise_model.candidates)
      if (m.kind == out.noise_model.chosen) world = make_world(d, m);  // the last: an override
    d.world = &world;
  }
  if (options.world_override == nullptr && options.noise_model != NoiseModelKind::automatic &&
      out.noise_model.chosen != options.noise_model)
    out.warnings.push_back(std::string("The ") + noise_model_name(options.noise_model) +
                           " noise model could not be fitted to the residuals: the intervals "
                           "are calibrated with AR(1) noise.");
  // The bias correction is the AR(1) world's; the other worlds take their fit as it is.
  const int rounds = other_world ? 0 : options.bias_rounds;

  tally.total = bias_simulation_count(rounds, options.calibration_simulations) + M +
                (options.constrained_null ? null_simulation_count(options) : 0);

  // The world's noise: what the fit left, corrected so that fits to the simulated series leave
  // on average what the fit to the data left.
  double sigma, tau;
  std::vector<double> ratios;
  bias_corrected_noise(d, fitted, observed, rounds, options.calibration_simulations,
                       options.bias_tolerance, seed, threads, tally, sigma, tau, &ratios);
  if (options.tau_override >= 0.0) tau = options.tau_override;
  out.sigma = sigma;
  out.tau = tau;

  // The critical values' series by stretches where the windows are a small part of the series:
  // the noise estimates' error then comes from the bias correction's series, so it needs them,
  // of this world (no override of the time).
  BlockPlan plan;
  if (options.block_sums && !ratios.empty() && options.tau_override < 0.0) {
    plan = block_plan(d, tau);
    plan.lrv_ratios = std::move(ratios);
    d.blocks = &plan;
  }

  // The simulations for the critical values, around the fit, and the parametric bootstrap's
  // intervals from them.
  const double est_obs[kParams] = {fit.t1, fit.x1, fit.t2, fit.x2,
                                   double(fit.t2) - double(fit.t1),
                                   0.5 * (double(fit.t1) + double(fit.t2))};
  fixed_critical_values(d, fitted, i_fit, j_fit, est_obs, sigma, tau, M, options.jitter, seed,
                        threads, tally, out.critical95, out.critical90, out.percentile95,
                        out.basic95);

  // The inversion on the data.
  const double Smin = least_sum(d, obs.v);
  int extent[4];
  fixed_inversion(d, obs.v, Smin, observed.lrv, est_obs, out.critical95, out.critical90,
                  out.fixed95, out.fixed90, extent);
  CriticalCurve curve[2][4];
  if (options.constrained_null) {
    extent[0] = extent[2] = nreg + 1;
    extent[1] = extent[3] = 0;
    null_critical_curves(d, obs.v, est_obs, out.fixed95, out.critical95, out.critical90, sigma,
                         tau, seed, threads, options, tally, curve);
    null_inversion(d, obs.v, Smin, observed.lrv, est_obs, curve, out.fixed95, out.fixed90,
                   out.level95, out.level90, extent);
  } else {
    out.level95 = out.fixed95;
    out.level90 = out.fixed90;
  }

  edge_warnings(srch_i, fit_shape(treg, nreg, srch_i, fit), extent, out.warnings);

  // The bounds the data do not determine: those a critical value that is not finite gave, and
  // those beyond the data or resting on too few points. A time's fixed critical value that is
  // not finite leaves the whole rectangle, whose reach bounds it (the edge warnings say so).
  bool unreachable[2][kParams][2] = {};
  for (int l = 0; l < 2; ++l)
    for (const int p : {1, 3})
      unreachable[l][p][0] = unreachable[l][p][1] =
          !std::isfinite(l == 0 ? out.critical95[p] : out.critical90[p]);
  if (options.constrained_null) {
    bool time_bounds[2][4][2];
    unreachable_time_bounds(d, obs.v, curve, out.level95, out.level90, time_bounds);
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 4; ++q)
        for (int s = 0; s < 2; ++s) unreachable[l][kTimeParams[q]][s] = time_bounds[l][q][s];
  }
  int side[2][2][2];
  level_sides(d, obs.v, Smin, observed.lrv, out.critical95, out.critical90, out.fixed95,
              out.fixed90, side);
  mark_unbounded(data_range(treg, xreg, nreg), side, unreachable, out);
  return out;
}

}  // namespace

RampNoise restricted_noise(const float* treg, const float* xreg, const float* wreg, int nreg,
                           const SrchI& srch_i, const Fitres& fit) {
  using namespace calibration;
  Design d = make_design(treg, wreg, nreg, srch_i);
  d.restricted = true;
  std::vector<double> x(xreg, xreg + nreg);
  Values v;
  load_values(d, x.data(), v);
  const Noise noise = fitted_noise(d, x.data(), v.c, Ramp{fit.t1, fit.x1, fit.t2, fit.x2});
  return RampNoise{noise.sigma, noise.tau};
}

CalibratedIntervals calibrated_intervals(const float* treg, const float* xreg, const float* wreg,
                                         int nreg, const SrchI& srch_i, const Fitres& fit,
                                         std::uint64_t seed, int threads,
                                         const IntervalOptions& options,
                                         const Progress& progress) {
  calibration::Tally tally;
  tally.progress = &progress;
  CalibratedIntervals out =
      intervals_of(treg, xreg, wreg, nreg, srch_i, fit, seed, threads, options, tally);
  if (tally.total == 0 && progress) progress(0, 0);  // nothing was simulated
  return out;
}

}  // namespace brelvan
