// The age model's lines of `brelvan fit --ages`: the block of the summary.
#pragma once

#include <ostream>
#include <string>

#include "engine/ensemble.h"

namespace brelvan::script {

// The block "age model" after the median age scale's summary: the file, members used and left
// out (and why), the resamples pooled, then for t1, t2, duration and midpoint the 95 % intervals
// fit (the median age scale's, by its method), ages (the members' fits) and total (pooled).
void write_age_summary(std::ostream& out, const engine::EnsembleResult& e,
                       const std::string& file);

}  // namespace brelvan::script
