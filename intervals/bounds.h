// Bounds the data do not determine: the rule that marks a bound of a calibrated interval, a
// bootstrap percentile or (later) a posterior interval as unbounded, with its reasons, and the
// sentence that tells the user. The numbers themselves are left to the caller, who replaces a
// marked bound by a value that is not a number; the front ends print it as unbounded.
#pragma once

#include <string>

#include "model/parameters.h"

namespace brelvan {

// Why a bound is not determined by the data, as bits (0: it is).
enum UnboundedReason : unsigned {
  // A level whose side of the ramp holds fewer than two data points (x1 at or before t1, x2 at
  // or after t2) for a ramp the interval admits at the bound: one point at most pins it there.
  kFewPoints = 1u,
  // The critical value at the bound is not finite: the simulated world cannot reach it, and the
  // inversion admits every value there.
  kUnreachable = 2u,
  // Beyond the data's range by more than the data's own spread: for a level outside
  // [xmin - (xmax - xmin), xmax + (xmax - xmin)], for t1, t2 and the midpoint outside the fit
  // interval [tmin, tmax], for the duration outside [0, tmax - tmin].
  kBeyondData = 4u,
};

// The reasons of each bound of one interval.
struct BoundReasons {
  unsigned lower = 0, upper = 0;
};
using UnboundedSet = PerParameter<BoundReasons>;

// The range of the data an interval is judged against: the fit interval's times and values.
struct DataRange {
  double tmin = 0.0, tmax = 0.0, xmin = 0.0, xmax = 0.0;
};

// The times' first and last and the values' least and greatest of the n points t, x (in double).
// Precondition: n >= 1, t increasing, x finite.
DataRange data_range(const float* t, const float* x, int n);

// The reasons (UnboundedReason bits) why `bound` of parameter p (0 t1, 1 x1, 2 t2, 3 x2,
// 4 duration, 5 midpoint) is not determined by data of range `range`. side_points: for a level,
// the fewest data points on its side over the ramps the interval admits that reach the bound
// (kFewPoints when below two; ignored for the times); critical_finite: whether the critical
// value that gave the bound is finite (pass true where there is none, as for a percentile). A
// bound that is not a number has no reasons: it says for itself that there is none. Pure.
unsigned unbounded_reasons(int p, double bound, const DataRange& range, int side_points,
                           bool critical_finite);

// One sentence for the user on the calibrated intervals of parameter p whose reasons at 95 %
// and 90 % are r95 and r90: which levels, which bounds and why; empty when neither has any.
std::string unbounded_interval_warning(int p, const BoundReasons& r95, const BoundReasons& r90);

// The same for the bootstrap percentiles of parameter p, reasons[k] those of the 2.5, 5, 95 and
// 97.5 % percentiles; empty when none has any.
std::string unbounded_percentile_warning(int p, const unsigned reasons[4]);

}  // namespace brelvan
