#pragma once

#include "model/groups.h"

namespace brelvan {

// Ramp value of f at time tau, in float arithmetic, product before division.
float ramp_value(const Fitres& f, float tau);
// xfit[k] = ramp at treg[k]; writes 3.tmp (the fit curve with its corners).
void fitwrt(const float* treg, float* xfit, int nreg, const Fitres& f);
// xc[i] = x[i] - ramp at t[i], term by term, over the whole series.
void detr(const float* t, const float* x, float* xc, int n, const Fitres& f);

}  // namespace brelvan
