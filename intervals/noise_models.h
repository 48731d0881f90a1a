// The noise models beside AR(1) that the simulated world can be drawn from: a power law on the
// uneven times (a sum of AR(1) processes with persistence times spread geometrically over the
// record's scales, their variances following the exponent) and a damped oscillator (the
// continuous-time AR(2) process) for quasi-periodic noise. Each is fitted by restricted
// likelihood about the fitted ramp through a Kalman filter (O(n) per evaluation, no matrix of
// size n), the models are compared by BIC, and the chosen one's world is prepared once so that
// every simulated series draws from it in O(n). Internal to intervals/.
#pragma once

#include <vector>

#include "intervals/noise_choice.h"
#include "intervals/simulate.h"
#include "intervals/surface.h"

namespace brelvan::calibration {

// The persistence times of the power-law model for a design: geometric with ratio at most 4
// from a twentieth of the mean spacing to the record's span (at least two of them): the sum
// then keeps its slope up to the frequencies of the sampling.
std::vector<double> power_law_times(const Design& d);

// The variances (summing to 1) of the components with persistence times `times` for the
// exponent beta: proportional to tau^(beta - 1), which makes the sum's spectrum 1 / f^beta
// between the reciprocals of the shortest and longest time (0 <= beta < 2).
std::vector<double> power_law_weights(const std::vector<double>& times, double beta);

// -2 log restricted likelihood of the series x (centred at `centre`, scaled by sqrt(w) as the
// design's weights say) as the ramp with change points t1 < t2 and free levels plus noise of
// the model `m` (its sigma profiled out: m.sigma is not read), constants dropped as for the
// AR(1) fit so that the values of all models compare. In double; infinite when the model's
// parameters leave no positive innovation variance or the fit is degenerate. *sigma2 gets the
// profiled variance (divisor n - 2).
double model_deviance(const Design& d, const double* x, double centre, double t1, double t2,
                      const NoiseModelFit& m, double* sigma2);

// The candidates fitted to the series x about the ramp f: for automatic all of them in the
// order ar1, power-law, oscillator, otherwise ar1 and the requested one. ar1 takes sigma and
// the persistence time of the AR(1) estimate the intervals studentise with and is only
// evaluated here. The choice is, for automatic, the power law unless another valid candidate's
// BIC is lower by 2 or more, and then the candidate of least BIC (ties to the earlier); the
// requested one otherwise; ar1 when that is not valid. In double; x is read
// only. Precondition: d.n >= 6, f.t1 < f.t2. threads: the power law and the oscillator are
// fitted at once, and their scans' likelihoods evaluated on several threads, from 20000 points
// on; the same bits for any count.
NoiseModelChoice choose_noise(const Design& d, const double* x, double centre, const Ramp& f,
                              double ar1_sigma, double ar1_tau, NoiseModelKind requested,
                              int threads = 1);

// The chosen model's world, prepared on the design's times: per step the components'
// coefficients, so that a draw costs a few products per point.
struct NoiseWorld {
  NoiseModelFit model;
  int dim = 0;                  // state dimension: components (power law) or 2 (oscillator)
  std::vector<double> weight;   // power law: the components' variances
  std::vector<double> step;     // per point k >= 1, the step's coefficients (see draw_noise)
};

// The world of model m on design d (m.kind power_law or oscillator).
NoiseWorld make_world(const Design& d, const NoiseModelFit& m);

// Draws d.n values of the world's noise (standard deviation model.sigma) into e, from rng alone.
void draw_noise(const NoiseWorld& w, int n, Stream& rng, double* e);

}  // namespace brelvan::calibration
