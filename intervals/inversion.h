// The profile inversion: the intervals as the hulls of the tested values whose statistic on the
// observed series stays below its critical value. Internal to intervals/.
#pragma once

#include "intervals/critical.h"
#include "intervals/intervals.h"
#include "intervals/surface.h"

namespace brelvan::calibration {

// The least sum of squares over the candidates of the loaded series obs; infinite when none is
// a number.
double least_sum(const Design& d, const Values& obs);

// The inversion with one critical value per parameter (critical95/90, of the statistic divided
// by the long-run variance lrv) into fixed95/90: for t1, t2, duration and midpoint the hull over
// the candidate pairs whose sum is below Smin + critical lrv (a pair of neighbouring data times
// spanning every ramp between them), for x1 and x2 the hull of the levels profiled over the
// other level; the estimates est always belong to the hull, and an infinite critical value
// leaves the whole rectangle. Also gives the extreme positions of t1 (extent[0], [1]) and
// t2 (extent[2], [3]) in the 95 % set (nreg + 1 and 0 when the set is empty). In double.
void fixed_inversion(const Design& d, const Values& obs, double Smin, double lrv,
                     const double est[kParams], const double critical95[kParams],
                     const double critical90[kParams], IntervalSet& fixed95, IntervalSet& fixed90,
                     int extent[4]);

// The inversion of t1, t2, duration and midpoint with the constrained null's critical values,
// read off curve at each candidate's own value, into level95/90, whose levels are those of
// fixed95/90; the hull always holds the estimates est. Widens extent (the extreme positions of
// t1 and t2 in the 95 % set, as fixed_inversion gives them) by the candidates it admits: the
// caller resets it to nreg + 1 and 0 for the positions of this set alone. In double.
void null_inversion(const Design& d, const Values& obs, double Smin, double lrv,
                    const double est[kParams], const CriticalCurve curve[2][4],
                    const IntervalSet& fixed95, const IntervalSet& fixed90, IntervalSet& level95,
                    IntervalSet& level90, int extent[4]);

// The fewest data points on a level's side over the candidates that set its bound in fixed95
// or fixed90 (as fixed_inversion gave them, with the same limits): side[l][q][s], l 0 at 95 %
// and 1 at 90 %, q 0 for x1 (the i points at or before t1) and 1 for x2 (the nreg - j + 1 at
// or after t2), s 0 the lower bound and 1 the upper; nreg + 1 when no admitted candidate
// reaches the bound (it is then the estimate's). In double, as fixed_inversion.
void level_sides(const Design& d, const Values& obs, double Smin, double lrv,
                 const double critical95[kParams], const double critical90[kParams],
                 const IntervalSet& fixed95, const IntervalSet& fixed90, int side[2][2][2]);

// Which bounds of t1, t2, duration and midpoint in level95 and level90 (as null_inversion gave
// them from curve) are not determined because a candidate reaches them that null_inversion
// admits only through a critical value that is not finite: unreachable[l][q][s], l 0 at 95 %
// and 1 at 90 %, q as kTimeParams, s 0 the lower bound and 1 the upper. A bound at the reach of
// the rectangle itself (its edge, a duration of 0) is left unmarked: it is the rectangle's, and
// the edge warnings say so. In double, as null_inversion.
void unreachable_time_bounds(const Design& d, const Values& obs, const CriticalCurve curve[2][4],
                             const IntervalSet& level95, const IntervalSet& level90,
                             bool unreachable[2][4][2]);

}  // namespace brelvan::calibration
