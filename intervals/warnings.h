// The warnings that go with the intervals: where a fitted ramp leaves the data without a say
// (fit_shape, shape_warnings and fit_warnings of intervals.h are defined with them), and where
// an interval is bounded by the search rectangle rather than by the data. Internal to
// intervals/.
#pragma once

#include <string>
#include <vector>

#include "intervals/intervals.h"
#include "model/groups.h"

namespace brelvan::calibration {

// Appends to warnings a sentence for each change point whose 95 % set reaches the edge of its
// range in the rectangle srch_i, extent holding its extreme positions (t1: extent[0], [1];
// t2: extent[2], [3]), unless shape already places the fitted change point at that edge (its
// own warning then says so). Pure but for the append.
void edge_warnings(const SrchI& srch_i, const FitShape& shape, const int extent[4],
                   std::vector<std::string>& warnings);

}  // namespace brelvan::calibration
