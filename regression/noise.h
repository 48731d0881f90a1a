// Prescribed noise standard deviation and extraction of the fit interval.
#pragma once

#include "model/groups.h"

namespace brelvan {

// What is wrong with a typed standard deviation, the first that applies; none when it can be
// used: positive, finite, and its weight 1/(s*s), computed in floats, finite and positive.
enum class StdFault {
  none,
  not_a_number,
  not_positive,
  infinite,
  weight_infinite,  // so small that s*s is below 1/FLT_MAX
  weight_zero,      // so large that s*s overflows
};
StdFault std_fault(float s);
inline bool acceptable_std(float s) { return std_fault(s) == StdFault::none; }
// The accepted standard deviations are exactly the floats from kLeastStd to kGreatestStd.
extern const float kLeastStd;
extern const float kGreatestStd;

// What is wrong with a typed ramp prescription, the first that applies in the order of the
// enumeration; none when both stds are acceptable, t1s and t2s finite and t1s <= t2s. For s1 and
// s2, std_fault tells what is wrong with the value.
enum class RampFault { none, s1, s2, t1s_not_finite, t2s_not_finite, t1s_after_t2s };
RampFault ramp_fault(const Stdpar& p);
inline bool acceptable_ramp(const Stdpar& p) { return ramp_fault(p) == RampFault::none; }

// Fills s[0..n-1] from the ramp prescription p by its three rules in order, in floats.
void fill_std(const float* t, float* s, int n, const Stdpar& p);
// Writes rampstdp.dat: the prescribed std as a polyline over the series, corners included.
void write_stdp(const float* t, const float* s, int n, const Stdpar& p);

// The points with tleft <= t <= tright with their weights 1/(s*s); nreg = 0 when none.
void asstx(const float* t, const float* x, const float* s, int n, const Fitreg& fitreg,
           float* treg, float* xreg, float* sreg, float* wreg, int& nreg);

}  // namespace brelvan
