// The residuals' spectrum beside the spectra of the noise model the calibrated intervals'
// world is drawn from, compared like with like: the same periodogram and slope of series drawn
// from that model on the data's own times, with the same ramp fitted out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "intervals/noise_choice.h"
#include "model/groups.h"

namespace brelvan {

// Series drawn from the model for the spectrum's comparison.
inline constexpr int kSpectrumSimulations = 200;
// The central share of the simulated slopes the data's slope is held against.
inline constexpr double kSpectrumLevel = 0.95;

struct ResidualSpectrum {
  bool valid = false;            // false: too few points or no spread to take a spectrum of
  NoiseModelFit model;           // the model the series were drawn from
  int simulations = 0;
  double level = kSpectrumLevel;
  std::vector<double> frequency;  // log-spaced, 1 / span to 1 / (2 mean spacing)
  std::vector<double> power;      // the weighted residuals' periodogram
  // Over the simulated series: the mean periodogram (the model's spectrum as the data's
  // periodogram sees it) and its central `level` band at each frequency.
  std::vector<double> model_power, model_lower, model_upper;
  double slope = 0.0;                            // the data's spectral slope
  double slope_lower = 0.0, slope_upper = 0.0;   // its interval at `level`
  double model_median = 0.0;                     // of the simulated slopes
  double model_lower_slope = 0.0, model_upper_slope = 0.0;  // their central `level`
  bool reproduced = true;  // the data's slope within the simulated slopes' central `level`
};

// The spectrum of the weighted residuals sqrt(w) (x - ramp) of the nreg points treg, xreg,
// weights wreg about the ramp `fit` with its levels refitted by weighted least squares at its
// change points (the fit's own residuals, in double), and of `simulations` series of the noise
// `model` (its sigma that of the weighted noise; ar1 with its tau, 0 for white noise; a
// power law or a damped oscillator as noise_models.h draws them) on the same times, each with
// the same two levels fitted out at the same change points. The periodogram is
// lomb_scargle's at spectrum_frequencies(kSpectrumFrequencies); the slopes spectral_slope's.
// The data's slope has the interval slope - (q_hi - median), slope + (median - q_lo), the
// simulated slopes' spread about their median moved to the data's slope (the periodogram's
// ordinates at these frequencies are correlated and log-chi-square, so the regression's own
// standard error is too narrow). reproduced: q_lo <= slope <= q_hi.
//
// In double, O(nreg * frequencies * (simulations / threads + 1)) time and O(nreg) memory
// beyond the world of the power law (nreg times its components). Deterministic: series k draws
// from its own stream of seed and k, and the result is the same for any thread count.
// Preconditions: times increasing, weights positive, fit.t1 < fit.t2 finite; nreg < 6, or residuals
// that are all 0, give valid false. Prints nothing.
ResidualSpectrum residual_spectrum(const float* treg, const float* xreg, const float* wreg,
                                   int nreg, const SrchI& srch_i, const Fitres& fit,
                                   const NoiseModelFit& model, int simulations,
                                   std::uint64_t seed, int threads);

// The warning when the data's slope lies outside the simulated slopes' central interval: the
// slope, that interval, the model and which way it errs; empty when reproduced or not valid.
std::string spectrum_warning(const ResidualSpectrum& s);

}  // namespace brelvan
