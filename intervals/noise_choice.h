// Which noise the calibrated intervals' simulated world is drawn from: the candidate models, the
// fit of each to the data and the one the information criterion chose.
#pragma once

#include <string>
#include <vector>

namespace brelvan {

// The noise models of the simulated world. automatic: chosen by BIC (noise_models.h says how).
enum class NoiseModelKind { automatic, ar1, power_law, oscillator };

// The name of a kind as the options and the JSON write it ("auto", "ar1", "power-law",
// "oscillator"), and back; false when `name` is none of them.
const char* noise_model_name(NoiseModelKind kind);
bool noise_model_of(const std::string& name, NoiseModelKind& kind);

// One model fitted to the series about its fitted ramp by restricted likelihood (the levels as
// fixed effects, the change points at the fit). Parameters that a model does not have are 0.
struct NoiseModelFit {
  NoiseModelKind kind = NoiseModelKind::ar1;
  int parameters = 0;    // free parameters, the spread counted
  double sigma = 0.0;    // standard deviation of the weighted noise
  double tau = 0.0;      // ar1: persistence time; oscillator: damping time (e-folding)
  double beta = 0.0;     // power-law: exponent of the spectrum 1 / f^beta
  double period = 0.0;   // oscillator: period
  double deviance = 0.0; // -2 log restricted likelihood (constants dropped alike for all)
  double bic = 0.0;      // deviance + parameters ln(n - 2)
  bool valid = false;    // false: the fit failed (deviance and BIC not finite)
};

struct NoiseModelChoice {
  NoiseModelKind requested = NoiseModelKind::ar1;
  NoiseModelKind chosen = NoiseModelKind::ar1;
  std::vector<NoiseModelFit> candidates;  // ar1, power-law, oscillator, in that order
};

}  // namespace brelvan
