// Whether the noise's spread differs before the ramp and after it: the calibrated world draws
// one spread for the whole series (of the weighted noise), and a level on the side whose
// spread is larger then gets too short an interval. The calibrated intervals warn of it; the
// engine, with the standard deviation found from the residuals, prescribes a ramp from it.
#pragma once

#include <string>

#include "intervals/surface.h"

namespace brelvan::calibration {

struct SpreadChange {
  int before = 0, after = 0;  // weighted residuals at or before t1, at or after t2
  double ratio = kNaN;        // their standard deviation after over before
  double z = kNaN;            // ln(ratio^2) over its standard error; NaN when not tested
  // Each side's standard deviation about its own mean (divisor count - 1), in the residuals'
  // units; NaN when not tested.
  double sd_before = kNaN, sd_after = kNaN;
};

// The test of the weighted residuals (x - f) sqrt(w) at or before f.t1 against those at or
// after f.t2: each side's variance about its own mean, ln of their ratio divided by its
// standard error sqrt(2 / (m1 - 1) + 2 / (m2 - 1)), the counts m made effective for AR(1)
// noise of persistence time tau (m (1 - phi^2) / (1 + phi^2), phi at the mean spacing: a
// persistent series' variance is known from fewer independent values). In double. Not tested
// (z NaN) when a side has fewer than 5 points or no spread.
SpreadChange spread_change(const Design& d, const double* x, const Ramp& f, double tau);

// The same test of residuals r[0..n-1] already weighted, at increasing times t (n >= 2), with
// the change points t1 <= t2 and the persistence time tau (<= 0 or not a number: none; the
// mean spacing is (t[n-1] - t[0]) / (n - 1)). Each operand converted to double first.
SpreadChange spread_change(const float* t, const float* r, int n, float t1, float t2,
                           double tau);

// Whether the change of spread is significant at 1 % (|z| > 2.576); false when not tested.
bool spread_differs(const SpreadChange& s);

// The warning for a change of spread significant at 1 %, else empty.
std::string spread_warning(const SpreadChange& s);

}  // namespace brelvan::calibration
