// The JSON of an analysis with an age ensemble: its "age_model" object (layout in docs/files.md).
#pragma once

#include "engine/ensemble.h"
#include "results/json.h"

namespace brelvan::results {

// {"file", "members_used", "members_left_out": {"not_monotonic", "missing_ages", "not_fitted"},
// "resamples", "fit_method", "fit", "ages", "total"}, each of the last
// three {"t1", "t2", "duration", "midpoint"} with [lower, upper] (null where not determined).
Json age_model_json(const engine::EnsembleResult& e, const std::string& file);

}  // namespace brelvan::results
