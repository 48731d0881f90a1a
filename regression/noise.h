// Prescribed noise standard deviation and extraction of the fit interval.
#pragma once

#include "model/groups.h"

namespace brelvan {

// Whether a typed standard deviation can be used: positive, finite, and its weight 1/(s*s),
// computed in floats, finite and positive.
bool acceptable_std(float s);
// Whether a typed ramp prescription can be used: both stds acceptable, t1s and t2s finite,
// t1s <= t2s.
bool acceptable_ramp(const Stdpar& p);

// Fills s[0..n-1] from the ramp prescription p by its three rules in order, in floats.
void fill_std(const float* t, float* s, int n, const Stdpar& p);
// Writes rampstdp.dat: the prescribed std as a polyline over the series, corners included.
void write_stdp(const float* t, const float* s, int n, const Stdpar& p);

// The points with tleft <= t <= tright with their weights 1/(s*s); nreg = 0 when none.
void asstx(const float* t, const float* x, const float* s, int n, const Fitreg& fitreg,
           float* treg, float* xreg, float* sreg, float* wreg, int& nreg);

}  // namespace brelvan
