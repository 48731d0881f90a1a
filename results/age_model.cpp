#include "results/age_model.h"

namespace brelvan::results {

namespace {

// A bound as the JSON writes its kind: the percentiles are floats and go out in their shortest
// form, the calibrated bounds are doubles.
Json bound(double v) {
  const auto f = static_cast<float>(v);
  return static_cast<double>(f) == v ? number(f) : number(v);
}

Json intervals_json(const engine::TimingIntervals& v) {
  Json j = Json::object();
  for (std::size_t i = 0; i < engine::kTimingParameters.size(); ++i)
    j[kParameterNames[engine::kTimingParameters[i]]] =
        Json::array({bound(v[i].lower), bound(v[i].upper)});
  return j;
}

}  // namespace

Json age_model_json(const engine::EnsembleResult& e, const std::string& file) {
  Json j = Json::object();
  j["file"] = file;
  j["members_used"] = e.members_used;
  j["members_left_out"] = Json{{"not_monotonic", e.not_monotonic},
                               {"missing_ages", e.incomplete},
                               {"not_fitted", e.failed}};
  j["resamples"] = e.t1.size();
  j["fit_method"] = e.fit_method;
  j["fit"] = intervals_json(e.fit);
  j["ages"] = intervals_json(e.ages);
  j["total"] = intervals_json(e.total);
  return j;
}

}  // namespace brelvan::results
