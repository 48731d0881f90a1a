// Golden sections of a bracket, shared by the AR(1) fit and the other noise models' fits.
// Internal to intervals/.
#pragma once

namespace brelvan::calibration {

// Shrinks the bracket [lo, hi] of the minimum of f by golden sections, steps times, from its
// two inner points (two evaluations, then one per step) and gives the final bracket's middle,
// which the caller compares with the best it had before. In double, the operations in this
// order (the fits' bits depend on it). Preconditions: lo <= hi, steps >= 0.
template <class F>
double golden_sections(F&& f, double lo, double hi, int steps) {
  const double g = 0.3819660112501051;
  double a = lo + g * (hi - lo), b = hi - g * (hi - lo);
  double fa = f(a), fb = f(b);
  for (int k = 0; k < steps; ++k) {
    if (fa <= fb) {
      hi = b, b = a, fb = fa;
      a = lo + g * (hi - lo);
      fa = f(a);
    } else {
      lo = a, a = b, fa = fb;
      b = hi - g * (hi - lo);
      fb = f(b);
    }
  }
  return 0.5 * (lo + hi);
}

}  // namespace brelvan::calibration
