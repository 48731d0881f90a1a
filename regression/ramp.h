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
CandidateFit candidate_fit(const float* treg, const float* xreg, const float* wreg, int nreg,
                           int i, int j, const SegmentSums& sums, double xall);

}  // namespace brelvan
