#pragma once

#include "model/groups.h"

namespace brelvan {

// Ramp value of f at time tau, in float arithmetic, product before division.
float ramp_value(const Fitres& f, float tau);
// The midpoint of t1 and t2 in float: (t1 + t2) * 0.5f, the bits the report has, wherever that
// sum is finite; where it overflows (times beyond half of float's range, such as 2e38 and 3e38)
// t1 * 0.5f + t2 * 0.5f, which cannot. Not a number only when t1 or t2 is.
float ramp_midpoint(float t1, float t2);
// xfit[k] = ramp at treg[k]; writes 3.tmp (the fit curve with its corners).
void fitwrt(const float* treg, float* xfit, int nreg, const Fitres& f);
// xc[i] = x[i] - ramp at t[i], term by term, over the whole series.
void detr(const float* t, const float* x, float* xc, int n, const Fitres& f);

}  // namespace brelvan
