/*
 * Turns the pooled results of an age ensemble into JSON objects, for one series and for the lag
 * between two. The entry point for a lag event adds three objects to an event that is already
 * built: one per side through age_model_json and one for the lag through lag_age_model_json. Both
 * kinds share the same head of counts and the blocks fit, ages and total; they differ in the
 * block, a [lower, upper] pair against a median with two intervals and p_negative.
 */
#include "results/age_model.h"

namespace brelvan::results {

namespace {

// Entry i of v belongs to the parameter kTimingParameters[i], so v must be filled in that order. A
// bound that is not finite becomes null on its own; the other bound of the pair stays.
Json intervals_json(const engine::TimingIntervals& v) {
  Json j = Json::object();
  for (std::size_t i = 0; i < engine::kTimingParameters.size(); ++i)
    j[kParameterNames[engine::kTimingParameters[i]]] =
        Json::array({bound_number(v[i].lower), bound_number(v[i].upper)});
  return j;
}

Json lag_intervals_json(const events::Lag (&v)[3]) {
  Json j = Json::object();
  const char* names[3] = {"t1", "t2", "midpoint"};
  for (int i = 0; i < 3; ++i)
    j[names[i]] = Json{{"median", number(v[i].median)},
                       {"90", Json::array({number(v[i].p5), number(v[i].p95)})},
                       {"95", Json::array({number(v[i].p2_5), number(v[i].p97_5)})},
                       {"p_negative", number(v[i].p_negative)}};
  return j;
}

}  // namespace

Json lag_age_model_json(const events::EnsembleLags& e, const std::string& file) {
  Json j = Json::object();
  j["file"] = file;
  j["members_used"] = e.members_used;
  j["members_left_out"] = Json{{"not_monotonic", e.a.not_monotonic},
                               {"missing_ages", e.a.incomplete},
                               {"not_fitted", e.a.failed}};
  j["resamples"] = e.resamples;
  j["fit_method"] = "bootstrap-percentile";
  j["fit"] = lag_intervals_json(e.fit);
  j["ages"] = lag_intervals_json(e.ages);
  j["total"] = lag_intervals_json(e.total);
  return j;
}

void add_lag_age_models(Json& event, const events::EnsembleLags& e, const std::string& file) {
  event["a"]["age_model"] = age_model_json(e.a, file);
  event["b"]["age_model"] = age_model_json(e.b, file);
  event["age_model"] = lag_age_model_json(e, file);
  // Json keeps its members in a vector, where inserting a key can move the others. These pointers
  // hold because all three keys exist by now, and overwriting "file" leaves it in first place.
  if (file.empty())
    for (Json* j : {&event["a"]["age_model"], &event["b"]["age_model"], &event["age_model"]})
      (*j)["file"] = nullptr;
}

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
