// The JSON of an analysis with an age ensemble: its "age_model" object (layout in docs/files.md).
#pragma once

#include "engine/ensemble.h"
#include "events/ensemble_lag.h"
#include "results/json.h"

namespace brelvan::results {

// {"file", "members_used", "members_left_out": {"not_monotonic", "missing_ages", "not_fitted"},
// "resamples", "fit_method", "fit", "ages", "total"}, each of the last
// three {"t1", "t2", "duration", "midpoint"} with [lower, upper] (null where not determined).
Json age_model_json(const engine::EnsembleResult& e, const std::string& file);

// The lag's "age_model": {"file", "members_used", "members_left_out", "resamples",
// "fit_method": "bootstrap-percentile", "fit", "ages", "total"}, each of the last three
// {"t1", "t2", "midpoint"} with {"median", "90": [lower, upper], "95": [lower, upper],
// "p_negative"} of that lag B - A.
Json lag_age_model_json(const events::EnsembleLags& e, const std::string& file);

// An event's object of lag_event_json with its age model: "a" and "b" each get the age_model of
// its side (age_model_json), the event the lag's (lag_age_model_json); file empty (arrays, a
// counting error) is null in all three.
void add_lag_age_models(Json& event, const events::EnsembleLags& e, const std::string& file);

}  // namespace brelvan::results
