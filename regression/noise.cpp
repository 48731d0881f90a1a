#include "regression/noise.h"

#include <cmath>
#include <string>

#include "console/format.h"
#include "console/outfile.h"
#include "regression/pair_rows.h"

namespace brelvan {

// s > 0 alone lets through values whose weight is useless: 1e30 squares to infinity (weight 0)
// and 1e-30 to zero (weight infinity); either turns every fit into not-a-number.
StdFault std_fault(float s) {
  if (std::isnan(s)) return StdFault::not_a_number;
  if (!(s > 0.0f)) return StdFault::not_positive;
  if (std::isinf(s)) return StdFault::infinite;
  const float w = 1.0f / (s * s);
  if (!std::isfinite(w)) return StdFault::weight_infinite;
  if (!(w > 0.0f)) return StdFault::weight_zero;
  return StdFault::none;
}

// Found by a scan over every positive float; the tests check std_fault on both sides of each.
// Below the least, s*s is under 1/FLT_MAX (2^-64 squares to 2^-128, whose inverse overflows);
// above the greatest, s*s overflows.
const float kLeastStd = 0x1.000002p-64f;     // 5.4210115e-20
const float kGreatestStd = 0x1.fffffep+63f;  // 1.8446743e+19

RampFault ramp_fault(const Stdpar& p) {
  if (!acceptable_std(p.s1)) return RampFault::s1;
  if (!acceptable_std(p.s2)) return RampFault::s2;
  if (!std::isfinite(p.t1s)) return RampFault::t1s_not_finite;
  if (!std::isfinite(p.t2s)) return RampFault::t2s_not_finite;
  if (!(p.t1s <= p.t2s)) return RampFault::t1s_after_t2s;
  return RampFault::none;
}

// Three rules in order, a later one overriding an earlier: before the ramp s1, inside it the
// linear change (product before division, float arithmetic), from t2s on s2. With t1s = t2s a
// point at that time gets s2.
void fill_std(const float* t, float* s, int n, const Stdpar& p) {
  for (int i = 0; i < n; ++i) {
    if (t[i] <= p.t1s) s[i] = p.s1;
    if (p.t1s < t[i] && t[i] < p.t2s) s[i] = p.s1 + ((t[i] - p.t1s) * (p.s2 - p.s1)) / (p.t2s - p.t1s);
    if (t[i] >= p.t2s) s[i] = p.s2;
  }
}

// The prescription as a polyline: the points up to t1s at s1, the corner (t1s, s1), the points
// inside the ramp, the corner (t2s, s2), the points from t2s on at s2.
void write_stdp(const float* t, const float* s, int n, const Stdpar& p) {
  OutFile out("rampstdp.dat");
  out << text("#_output_divaruvi.exe:_pre-defined_std") << "\n";
  PairRows row{out};
  for (int i = 0; i < n; ++i)
    if (t[i] <= p.t1s) row(t[i], p.s1);
  row(p.t1s, p.s1);
  for (int i = 0; i < n; ++i)
    if (p.t1s < t[i] && t[i] < p.t2s) row(t[i], s[i]);
  row(p.t2s, p.s2);
  for (int i = 0; i < n; ++i)
    if (t[i] >= p.t2s) row(t[i], p.s2);
  out.commit();
}

// The interval is found by scanning neighbouring pairs: it starts after the last pair that
// straddles tleft from below and ends before the last pair that straddles tright from above,
// at the first point when tleft is at or before it and at the last point when tright is at or
// after it. A bound that matches nothing (beyond the series, or not a number) leaves the
// interval empty.
void asstx(const float* t, const float* x, const float* s, int n, const Fitreg& fitreg,
           float* treg, float* xreg, float* sreg, float* wreg, int& nreg) {
  nreg = 0;
  if (n < 1) return;
  const float tleft = fitreg.tleft;
  const float tright = fitreg.tright;
  int ileft = 0, iright = 0;  // 1-based; 0: not found
  if (tleft <= t[0]) ileft = 1;
  if (t[n - 1] <= tright) iright = n;
  for (int k = 1; k <= n - 1; ++k) {
    if (t[k - 1] < tleft && tleft <= t[k]) ileft = k + 1;
    if (t[k - 1] <= tright && tright < t[k]) iright = k;
  }
  if (ileft == 0 || iright == 0 || iright < ileft) return;
  nreg = iright - ileft + 1;
  for (int k = 0; k < nreg; ++k) {
    const int i = ileft - 1 + k;
    treg[k] = t[i];
    xreg[k] = x[i];
    sreg[k] = s[i];
    wreg[k] = 1.0f / (sreg[k] * sreg[k]);
  }
}

}  // namespace brelvan
