// The ramp model and its weighted least-squares levels for one candidate pair of change points.
#pragma once

namespace brelvan {

// Segment sums of a candidate (i, j): left k <= i, middle i < k < j, right k >= j.
struct SegmentSums {
  double WL = 0, XL = 0;                         // left: sum w, sum w x
  double S0 = 0, S1 = 0, S2 = 0, Sx = 0, Stx = 0;  // middle: w, w t, w t^2, w x, w t x
  double WR = 0, XR = 0;                         // right: sum w, sum w x
};

struct CandidateFit {
  double x1 = 0, x2 = 0, ssq = 0;
};

// Levels x1, x2 and weighted sum of squares of the ramp with t1 = treg[i-1], t2 = treg[j-1]
// (1-based i < j), from the segment sums and xall (the weighted sum of all values).
// All arithmetic in double; t1 = t2 gives an infinite d and not-a-number results, nothing more.
CandidateFit candidate_fit(const float* treg, const float* xreg, const float* wreg, int nreg,
                           int i, int j, const SegmentSums& sums, double xall);

// The levels alone: the closed-form solution of the two normal equations, eliminated through
// their sum and difference, for change points at the float times t1, t2 (passed as doubles; t1 = t2 gives not a number).
// Every float enters as a double before its first operation and the grouping is fixed, so that
// equal sums give equal levels to the last bit wherever this is called from. d receives
// 1/(t2 - t1) as the levels used it.
inline void levels_at(double t1, double t2, const SegmentSums& s, double xall, double& x1,
                      double& x2, double& d) {
  d = 1.0 / (t2 - t1);
  const double P = s.WL + d * d * (t2 * (t2 + t1) * s.S0 - (3.0 * t2 + t1) * s.S1 + 2.0 * s.S2);
  const double Q1 = s.WL + s.S0 - d * (s.S1 - t1 * s.S0);
  const double Q2 = s.WR + d * (s.S1 - t1 * s.S0);
  const double N = -xall * P / Q1 - (2.0 * d * (s.Stx - t1 * s.Sx) + s.XR - s.XL - s.Sx);
  const double D =
      d * d * ((3.0 * t1 + t2) * s.S1 - 2.0 * s.S2 - t1 * (t1 + t2) * s.S0) - s.WR - P * Q2 / Q1;
  x2 = N / D;
  x1 = (xall - Q2 * x2) / Q1;
}

// The levels of the candidate (i, j), 1-based, i < j: t1 = treg[i-1], t2 = treg[j-1].
inline void candidate_levels(const float* treg, int i, int j, const SegmentSums& s, double xall,
                             double& x1, double& x2) {
  double d;
  levels_at(treg[i - 1], treg[j - 1], s, xall, x1, x2, d);
}

// Weighted sum of squares of the ramp (t1 = treg[i-1], x1) - (t2 = treg[j-1], x2) in one pass
// over k = 1..nreg in index order with one double accumulator; the point at t1 counts as left,
// the point at t2 as right. Not a number when t1 = t2 (infinite slope factor).
double candidate_ssq(const float* treg, const float* xreg, const float* wreg, int nreg, int i,
                     int j, double x1, double x2);

}  // namespace brelvan
