// The warnings that go with the intervals: where a fitted ramp leaves the data without a say
// (fit_shape, shape_warnings and fit_warnings of intervals.h are defined with them), and where
// an interval is bounded by the search rectangle rather than by the data. Internal to
// intervals/.
#pragma once

#include <string>
#include <vector>

#include "intervals/bounds.h"
#include "intervals/intervals.h"
#include "model/groups.h"

namespace brelvan::calibration {

// Appends to warnings a sentence for each change point whose 95 % set reaches the edge of its
// range in the rectangle srch_i, extent holding its extreme positions (t1: extent[0], [1];
// t2: extent[2], [3]), unless shape already places the fitted change point at that edge (its
// own warning then says so). Pure but for the append.
void edge_warnings(const SrchI& srch_i, const FitShape& shape, const int extent[4],
                   std::vector<std::string>& warnings);

// Marks in out.unbounded95 and out.unbounded90 the bounds of out.level95 and out.level90 that
// the data do not determine (unbounded_reasons against range), replaces each such bound there
// by not-a-number and appends one sentence per parameter so marked to out.warnings. side: the
// fewest points on the levels' sides at their bounds (level_sides); unreachable[l][p][s]:
// whether bound s (0 lower, 1 upper) of parameter p at level l (0 95 %, 1 90 %) came from a
// critical value that is not finite. The other members of out are left as they are. Pure but
// for out.
void mark_unbounded(const DataRange& range, const int side[2][2][2],
                    const bool unreachable[2][kParameterCount][2], CalibratedIntervals& out);

}  // namespace brelvan::calibration
