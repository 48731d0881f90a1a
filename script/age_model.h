// The age model's lines of `brelvan fit --ages`: the block of the summary.
#pragma once

#include <ostream>
#include <string>

#include "engine/ensemble.h"
#include "events/ensemble_lag.h"

namespace brelvan::script {

// The block "age model" after the median age scale's summary: the file, members used and left
// out (and why), the resamples pooled, then for t1, t2, duration and midpoint the 95 % intervals
// fit (the median age scale's, by its method), ages (the members' fits) and total (pooled).
void write_age_summary(std::ostream& out, const engine::EnsembleResult& e,
                       const std::string& file);

// The lines of an event's age model after its lags: the file, members used and left out, the
// resamples pooled; for the lags of t1, t2 and the midpoint the 95 and 90 % intervals fit (the
// median age scale's resampled lags), ages (the members' lags) and total (pooled); and, to set
// them beside the lag's, the ages and total 95 % intervals of each side's t1.
void write_lag_age_summary(std::ostream& out, const events::EnsembleLags& e,
                           const std::string& file);

}  // namespace brelvan::script
