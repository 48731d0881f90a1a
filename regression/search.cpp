#include "regression/search.h"

#include <cmath>
#include <limits>

#include "console/format.h"
#include "console/outfile.h"
#include "regression/ramp.h"
#include "regression/serpentine.h"

namespace brelvan {

// Clamps in the order t1l, t2l, t1r, t2r, maps each bound to an index by scanning neighbouring
// pairs (a lower bound to the first time at or after it, an upper bound to the last time at or
// before it), collapses a range typed as one value, and refuses a rectangle without candidates.
// A bound that is not a number passes the clamp unchanged and matches no pair; it is refused
// rather than leaving an index unset. Fewer than two points give no candidate either.
RectangleFault rectangle_fault(const float* treg, int nreg, float t1l, float t1r, float t2l,
                               float t2r, SrchT& srch_t, SrchI& srch_i) {
  srch_i = SrchI{0, 0, 0, 0};
  if (nreg < 2) return RectangleFault::too_few_points;
  const float lo = treg[0];
  const float hi = treg[nreg - 1];
  auto clamp = [lo, hi](float v) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
  };
  t1l = clamp(t1l);
  t2l = clamp(t2l);
  t1r = clamp(t1r);
  t2r = clamp(t2r);
  srch_t = SrchT{t1l, t1r, t2l, t2r};
  if (std::isnan(t1l) || std::isnan(t1r) || std::isnan(t2l) || std::isnan(t2r))
    return RectangleFault::not_a_number;

  int i1l = 0, i1r = 0, i2l = 0, i2r = 0;  // 0: not mapped
  if (t1l == lo) i1l = 1;
  if (t1r == hi) i1r = nreg;
  if (t2l == lo) i2l = 1;
  if (t2r == hi) i2r = nreg;
  for (int k = 1; k <= nreg - 1; ++k) {
    const float a = treg[k - 1];
    const float b = treg[k];
    if (a < t1l && t1l <= b) i1l = k + 1;
    if (a <= t1r && t1r < b) i1r = k;
    if (a < t2l && t2l <= b) i2l = k + 1;
    if (a <= t2r && t2r < b) i2r = k;
  }
  const bool unmapped1 = i1l == 0 || i1r == 0;
  const bool unmapped2 = i2l == 0 || i2r == 0;
  if (t1l == t1r) i1l = i1r;
  if (t2l == t2r) i2r = i2l;
  srch_i = SrchI{i1l, i1r, i2l, i2r};
  if (!unmapped1 && !unmapped2 && i1l <= i1r && i2l <= i2r && i1l < i2r)
    return RectangleFault::none;
  // Only the message depends on which fault is named. With times in order a number bound always
  // maps; a reversed range maps to indices that cross.
  if (t1l > t1r) return RectangleFault::t1_reversed;
  if (unmapped1 || i1r < i1l) return RectangleFault::t1_empty;
  if (t2l > t2r) return RectangleFault::t2_reversed;
  if (unmapped2 || i2r < i2l) return RectangleFault::t2_empty;
  return RectangleFault::ranges_cross;
}

// Reference search: the candidate fit, sum of squares in full, at every candidate of the
// serpentine walk. The first candidate is the best so far even if its sum is not a number;
// later ones replace it only when strictly smaller, so ties stay with the one met first.
// Precondition: srch_i admissible for nreg (as search_rectangle gives); otherwise every output
// is not a number.
void rfit_reference(const float* treg, const float* xreg, const float* wreg, int nreg,
                    const SrchI& srch_i, float& t1, float& x1, float& t2, float& x2,
                    float& ssq) {
  if (!admissible(srch_i, nreg)) {
    t1 = x1 = t2 = x2 = ssq = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  SegmentSums sums = direct_sums(treg, xreg, wreg, nreg, srch_i.i1l, srch_i.i2r);
  // The weighted sum of all values stays that of the first candidate's sums for the whole walk.
  const double xall = sums.XL + sums.Sx + sums.XR;
  CandidateFit best;
  bool first = true;
  serpentine(
      srch_i,
      [&](int k, Segment from, Segment to) { move_point(sums, treg, xreg, wreg, k, from, to); },
      [&](int i, int j) {
        const CandidateFit c = candidate_fit(treg, xreg, wreg, nreg, i, j, sums, xall);
        if (first || c.ssq < best.ssq) {
          first = false;
          best = c;
          t1 = treg[i - 1];
          t2 = treg[j - 1];
        }
        return true;
      });
  x1 = float(best.x1);
  x2 = float(best.x2);
  ssq = float(best.ssq);
}

// Two rows, each the four bounds followed by xmin, then by xmax: columns 1 to 4 against column 5
// draw a vertical segment at each bound of the rectangle.
void srchwr(const SrchT& srch_t, const Xbound& xbound) {
  OutFile out("2.tmp");
  for (const float xv : {xbound.xmin, xbound.xmax}) {
    out << blanks(1);
    for (const float v : {srch_t.t1l, srch_t.t1r, srch_t.t2l, srch_t.t2r, xv})
      out << real(20, 10, v) << blanks(1);
    out << "\n";
  }
  out.commit();
}

}  // namespace brelvan
