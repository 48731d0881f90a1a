#include "regression/fitcurve.h"

#include <cmath>
#include <limits>
#include <string>

#include "console/outfile.h"
#include "regression/pair_rows.h"

namespace brelvan {

// Three rules in order, a later one overriding an earlier; with t1 >= t2 the middle rule never
// applies. A time that is not a number matches no rule and gives not a number.
float ramp_midpoint(float t1, float t2) {
  const float sum = t1 + t2;
  if (std::isfinite(sum) || !std::isfinite(t1) || !std::isfinite(t2)) return sum * 0.5f;
  // Halving first is exact for such times (they are far from the subnormals), so only the
  // rounding of the sum remains, as in the sum above.
  return t1 * 0.5f + t2 * 0.5f;
}

float ramp_value(const Fitres& f, float tau) {
  float r = std::numeric_limits<float>::quiet_NaN();
  if (tau <= f.t1) r = f.x1;
  if (f.t1 < tau && tau < f.t2) r = f.x1 + ((tau - f.t1) * (f.x2 - f.x1)) / (f.t2 - f.t1);
  if (tau >= f.t2) r = f.x2;
  return r;
}

// The fitted values, then the curve with its two corners: the points up to t1, (t1, x1), the
// points inside, (t2, x2), the points from t2 on.
void fitwrt(const float* treg, float* xfit, int nreg, const Fitres& f) {
  for (int k = 0; k < nreg; ++k) xfit[k] = ramp_value(f, treg[k]);
  OutFile out("3.tmp");
  PairRows row{out};
  for (int k = 0; k < nreg; ++k)
    if (treg[k] <= f.t1) row(treg[k], xfit[k]);
  row(f.t1, f.x1);
  for (int k = 0; k < nreg; ++k)
    if (f.t1 < treg[k] && treg[k] < f.t2) row(treg[k], xfit[k]);
  row(f.t2, f.x2);
  for (int k = 0; k < nreg; ++k)
    if (treg[k] >= f.t2) row(treg[k], xfit[k]);
  out.commit();
}

// The ramp subtracted term by term: inside it the value minus x1 first, then the slope part
// (product before division), each operation rounded to float; outside it the value minus the
// level, also outside the fit interval.
void detr(const float* t, const float* x, float* xc, int n, const Fitres& f) {
  for (int i = 0; i < n; ++i) {
    float r = std::numeric_limits<float>::quiet_NaN();
    if (t[i] <= f.t1) r = x[i] - f.x1;
    if (f.t1 < t[i] && t[i] < f.t2) r = (x[i] - f.x1) - ((t[i] - f.t1) * (f.x2 - f.x1)) / (f.t2 - f.t1);
    if (t[i] >= f.t2) r = x[i] - f.x2;
    xc[i] = r;
  }
}

}  // namespace brelvan
