#include "results/age_model.h"

namespace brelvan::results {

namespace {

Json intervals_json(const engine::TimingIntervals& v) {
  Json j = Json::object();
  for (std::size_t i = 0; i < engine::kTimingParameters.size(); ++i)
    j[kParameterNames[engine::kTimingParameters[i]]] =
        Json::array({bound_number(v[i].lower), bound_number(v[i].upper)});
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
