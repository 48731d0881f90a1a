// The order in which the change-point search visits its candidates, shared by every variant of
// the search so that all of them update their segment sums in the same sequence.
#pragma once

#include <algorithm>

#include "model/groups.h"
#include "regression/ramp.h"

namespace brelvan {

enum class Segment { left, middle, right };

// Whether the rectangle r over nreg points holds at least one candidate pair and lies inside
// 1..nreg, the precondition of the walk below.
inline bool admissible(const SrchI& r, int nreg) {
  return r.i1l >= 1 && r.i1l <= r.i1r && r.i2l <= r.i2r && r.i2r <= nreg && r.i2r > r.i1l &&
         r.i1r <= nreg && r.i2l >= 1;
}

// Walks the candidates (i, j), 1-based, of an admissible rectangle: first (i1l, i2r), then the
// rows j = i2r .. max(i1l + 1, i2l) downwards, i running upwards over i1l..min(i1r, j - 1) in
// rows with i2r - j even and downwards in the others. Between two candidates it calls
// move(k, from, to) for every point k (1-based) that changes segment, in the order in which the
// sums must be updated (when i and j step down together the old t1 leaves the left segment
// before it, as the new t2, enters the right one), then visit(i, j). visit returns false to end
// the walk early.
template <class Move, class Visit>
inline void serpentine(const SrchI& r, Move&& move, Visit&& visit) {
  const int jmin = std::max(r.i1l + 1, r.i2l);
  int i = r.i1l;
  if (!visit(i, r.i2r)) return;
  for (int j = r.i2r; j >= jmin; --j) {
    const int hi = std::min(r.i1r, j - 1);
    const bool up = (r.i2r - j) % 2 == 0;
    if (j != r.i2r) {
      // The previous row ended at its own top (a downward row starts one lower when the top
      // is bounded by j - 1) or at i1l (an upward row starts there).
      if ((up ? r.i1l : hi) == i - 1) {
        move(i, Segment::left, Segment::middle);
        --i;
      }
      move(j, Segment::middle, Segment::right);
      if (!visit(i, j)) return;
    }
    if (up) {
      while (i < hi) {
        ++i;
        move(i, Segment::middle, Segment::left);
        if (!visit(i, j)) return;
      }
    } else {
      while (i > r.i1l) {
        move(i, Segment::left, Segment::middle);
        --i;
        if (!visit(i, j)) return;
      }
    }
  }
}

// Moves point k (1-based) between segments of s. Every product is formed in double from
// converted operands: w t, (w t) t, w x and (w t) x.
inline void move_point(SegmentSums& s, const float* treg, const float* xreg, const float* wreg,
                       int k, Segment from, Segment to) {
  const double w = wreg[k - 1];
  const double t = treg[k - 1];
  const double x = xreg[k - 1];
  const double wt = w * t;
  const double wt2 = wt * t;
  const double wx = w * x;
  const double wtx = wt * x;
  switch (from) {
    case Segment::left:
      s.WL -= w;
      s.XL -= wx;
      break;
    case Segment::middle:
      s.S0 -= w;
      s.S1 -= wt;
      s.S2 -= wt2;
      s.Sx -= wx;
      s.Stx -= wtx;
      break;
    case Segment::right:
      s.WR -= w;
      s.XR -= wx;
      break;
  }
  switch (to) {
    case Segment::left:
      s.WL += w;
      s.XL += wx;
      break;
    case Segment::middle:
      s.S0 += w;
      s.S1 += wt;
      s.S2 += wt2;
      s.Sx += wx;
      s.Stx += wtx;
      break;
    case Segment::right:
      s.WR += w;
      s.XR += wx;
      break;
  }
}

// Segment sums of the candidate (i, j) computed directly, each segment in index order.
inline SegmentSums direct_sums(const float* treg, const float* xreg, const float* wreg, int nreg,
                               int i, int j) {
  SegmentSums s;
  for (int k = 0; k < i; ++k) {
    const double w = wreg[k];
    s.WL += w;
    s.XL += w * double(xreg[k]);
  }
  for (int k = i; k < j - 1; ++k) {
    const double w = wreg[k];
    const double t = treg[k];
    const double x = xreg[k];
    const double wt = w * t;
    s.S0 += w;
    s.S1 += wt;
    s.S2 += wt * t;
    s.Sx += w * x;
    s.Stx += wt * x;
  }
  for (int k = j - 1; k < nreg; ++k) {
    const double w = wreg[k];
    s.WR += w;
    s.XR += w * double(xreg[k]);
  }
  return s;
}

}  // namespace brelvan
