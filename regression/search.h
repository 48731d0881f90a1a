// Brute-force change-point search.
#pragma once

#include "model/groups.h"

namespace brelvan {

// Why a typed rectangle holds no candidate, the first that applies in the order of the
// enumeration; none when it has one.
enum class RectangleFault {
  none,
  too_few_points,  // fewer than two points in the fit interval
  not_a_number,    // one of the bounds
  t1_reversed,     // t1l lies after t1r, both clamped
  t1_empty,        // no data time lies between t1l and t1r
  t2_reversed,
  t2_empty,
  ranges_cross,    // no data time of the t2 range lies after the first one of the t1 range
};

// Clamps the typed rectangle to [treg[0], treg[nreg-1]] and maps it to 1-based indices. Returns
// the fault when the rectangle holds no admissible pair or a bound is not a number: the dialogue
// asks again. srch_t then holds the clamped bounds and srch_i the indices as far as they were
// mapped (0 where not), which a message may show; nothing else may use them.
RectangleFault rectangle_fault(const float* treg, int nreg, float t1l, float t1r, float t2l,
                               float t2r, SrchT& srch_t, SrchI& srch_i);
inline bool search_rectangle(const float* treg, int nreg, float t1l, float t1r, float t2l,
                             float t2r, SrchT& srch_t, SrchI& srch_i) {
  return rectangle_fault(treg, nreg, t1l, t1r, t2l, t2r, srch_t, srch_i) == RectangleFault::none;
}

// Best ramp over the rectangle srch_i: exhaustive serpentine search. t1 and t2 are data times;
// x1, x2 and ssq the levels and weighted sum of squares of the first candidate met with the
// least sum. Returns exactly the bits of rfit_reference, but decides most candidates without
// their full sum of squares. Precondition: srch_i admissible (as search_rectangle gives); else
// every output is not a number.
void rfit(const float* treg, const float* xreg, const float* wreg, int nreg, const SrchI& srch_i,
          float& t1, float& x1, float& t2, float& x2, float& ssq);

// What one screened search did, for the benchmark and the tests.
struct SearchStats {
  long long candidates = 0;  // pairs of the rectangle
  long long one_pass = 0;    // one-pass sums of squares computed (the final best's included)
};

// rfit that also counts into *stats (added to what it holds; nullptr counts nothing).
void rfit(const float* treg, const float* xreg, const float* wreg, int nreg, const SrchI& srch_i,
          float& t1, float& x1, float& t2, float& x2, float& ssq, SearchStats* stats);

// The search exactly as defined: every candidate's sum of squares computed in full, O(nreg) per
// candidate. rfit returns the same bits; this one is kept as the yardstick.
void rfit_reference(const float* treg, const float* xreg, const float* wreg, int nreg,
                    const SrchI& srch_i, float& t1, float& x1, float& t2, float& x2,
                    float& ssq);

// Writes 2.tmp from the rectangle and the data range.
void srchwr(const SrchT& srch_t, const Xbound& xbound);

}  // namespace brelvan
