/*
 * Builds the JSON objects of analyses, windows and lag events, and writes them as text. Numbers
 * enter through number and bound_number, which give a float the double read from its shortest
 * decimal text; dump recognises such doubles and prints that short text again, so the two halves
 * must change together. result_json assembles an analysis from the small builders before it,
 * lag_event_json calls it once per side and adds the lags, and with_ages and window_json rework a
 * finished object. Keys come out in the order of insertion, so the order of the assignments is
 * part of the output.
 */
#include "results/json.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "console/format.h"

namespace brelvan::results {

using json = Json;

// Plain widening would turn 0.1f into 0.10000000149011612. Going through the text "0.1" gives the
// double 0.1 instead, which prints short and still rounds back to the same float.
json number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return std::strtod(shortest(v).c_str(), nullptr);
}

json number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// The cast to float and back tests whether v carries more precision than a float. The widened
// 6108.29f survives it and is written 6108.29; the double 0.1 does not, because the nearest float
// differs from it, and is written from its own value.
json bound_number(double v) {
  const float f = static_cast<float>(v);
  if (std::isfinite(v) && static_cast<double>(f) == v) return number(f);
  return number(v);
}

namespace {

// nlohmann's text of a string, a key or a structure, with each byte that is not UTF-8 written as
// U+FFFD: names and paths are bytes, and strict UTF-8 makes nlohmann throw instead.
std::string text_of(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Walks objects and arrays itself so that numbers at any depth reach the number_float case;
// handing a whole container to nlohmann would let it format the floats inside. Empty containers
// come out as {} and [].
std::string dump(const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      std::string text = "{";
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (it != j.begin()) text += ',';
        // The key is wrapped as a JSON string so that it gets the same quotes, escapes and byte
        // replacement as a string value.
        text += text_of(json(it.key())) + ':' + dump(it.value());
      }
      return text + '}';
    }
    case json::value_t::array: {
      std::string text = "[";
      for (std::size_t i = 0; i < j.size(); ++i) {
        if (i > 0) text += ',';
        text += dump(j[i]);
      }
      return text + ']';
    }
    case json::value_t::number_float: {
      const double d = j.get<double>();
      // Tries the float's short text first and keeps it if it reads back as exactly d. The double
      // 1/3 fails: its float gives "0.33333334", which is another double, so nlohmann writes d
      // with all its digits.
      const std::string f = shortest(static_cast<float>(d));
      if (!std::isfinite(d) || std::strtod(f.c_str(), nullptr) != d) return text_of(j);
      return f.find_first_of(".eE") == std::string::npos ? f + ".0" : f;
    }
    default:
      return text_of(j);
  }
}

namespace {

json pair(float a, float b) { return json::array({number(a), number(b)}); }

json file_json(const std::optional<std::string>& file) {
  if (!file) return nullptr;
  return *file;
}

// The automatic case breaks out to the final return, which also gives a value for an enumerator
// the switch does not list.
const char* noise_name(engine::NoiseKind k) {
  switch (k) {
    case engine::NoiseKind::constant:
      return "constant";
    case engine::NoiseKind::ramp:
      return "ramp";
    case engine::NoiseKind::automatic:
      break;
  }
  return "auto";
}

// nlohmann reads a brace list as an object when every element is a pair that starts with a string;
// this and the other nested lists here rely on that. Lists meant as arrays are spelled
// json::array.
json summary_json(const engine::ParameterSummary& s) {
  return json{{"mean", number(s.mean)},   {"se", number(s.se)},   {"median", number(s.median)},
              {"mad", number(s.mad)},     {"min", number(s.min)}, {"max", number(s.max)},
              {"p2.5", number(s.p2_5)},   {"p5", number(s.p5)},   {"p95", number(s.p95)},
              {"p97.5", number(s.p97_5)}};
}

// The noise models of the calibrated intervals' world: the one chosen, by which criterion, and
// every model fitted with its parameters, deviance and BIC.
json noise_model_json(const NoiseModelChoice& c) {
  json candidates = json::array();
  for (const NoiseModelFit& m : c.candidates) {
    json j = {{"model", noise_model_name(m.kind)}, {"parameters", m.parameters},
              {"sigma", number(m.sigma)}};
    // Parameters are added by kind, so a candidate has no key for a parameter its model lacks. The
    // oscillator keeps its damping time in the same field tau that ar1 uses, but under another
    // key.
    if (m.kind == NoiseModelKind::ar1) j["tau"] = number(m.tau);
    if (m.kind == NoiseModelKind::power_law) j["beta"] = number(m.beta);
    if (m.kind == NoiseModelKind::oscillator) {
      j["period"] = number(m.period);
      j["damping_time"] = number(m.tau);
    }
    j["deviance"] = number(m.deviance);
    j["bic"] = number(m.bic);
    candidates.push_back(j);
  }
  return json{{"requested", noise_model_name(c.requested)},
              {"chosen", noise_model_name(c.chosen)},
              {"criterion", "BIC"},
              {"candidates", candidates}};
}

// The empty json starts as null and becomes an object at the first key. The index p selects both
// the name and the member, so kParameterNames and parameter_member must agree on their order.
json intervals_json(const IntervalSet& s) {
  json j;
  for (int p = 0; p < kParameterCount; ++p) {
    const ParameterInterval& v = parameter_member(s, p);
    j[kParameterNames[p]] = json::array({bound_number(v.lower), bound_number(v.upper)});
  }
  return j;
}

// The persistence time of the posterior in words.
std::string tau_text(const posterior::TauChoice& tau) {
  if (!tau.integrate) return "fixed at " + shortest(tau.fixed);
  return "integrated over " + std::to_string(tau.count) + " values from " + shortest(tau.lo) +
         " to " + shortest(tau.hi) + " mean spacings" + (tau.with_white ? " and white noise" : "");
}

// The keys are the same whether or not the posterior is valid: in an invalid one NaN replaces each
// value and ends as null, so readers need no second layout.
json posterior_json(const engine::RampPosterior& rp) {
  const posterior::Posterior& p = rp.summary;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An invalid posterior holds NaN quantiles; its edge masses are written null as well.
  const auto value = [&](double v) { return bound_number(p.valid ? v : nan); };
  json median, p90, p95;
  for (int k = 0; k < kParameterCount; ++k) {
    const posterior::Quantiles& q = parameter_member(p, k);
    median[kParameterNames[k]] = value(q.median);
    p90[kParameterNames[k]] = json::array({value(q.lo90), value(q.hi90)});
    p95[kParameterNames[k]] = json::array({value(q.lo95), value(q.hi95)});
  }
  return json{{"method", "grid-posterior"},
              {"tau", tau_text(rp.tau)},
              {"median", median},
              {"90", p90},
              {"95", p95},
              {"edge_mass",
               {{"t1", value(p.edge_mass_t1)},
                {"t2", value(p.edge_mass_t2)},
                {"either", value(p.edge_mass)},
                {"prior", value(p.prior_edge_mass)}}}};
}

// The residuals' spectral slope beside the model's; every number null when it could not be
// taken.
json spectrum_json(const ResidualSpectrum& sp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // sp.valid governs the values passed through this lambda, and reproduced below; level,
  // simulations and the frequency count are written as they stand.
  const auto value = [&](double v) { return number(sp.valid ? v : nan); };
  // front and back must not be called on an empty vector, so m guards both: with no frequencies
  // the count is 0 and min and max are null.
  const std::size_t m = sp.frequency.size();
  return json{{"value", value(sp.slope)},
              {"interval", json::array({value(sp.slope_lower), value(sp.slope_upper)})},
              {"level", number(sp.level)},
              {"model", noise_model_name(sp.model.kind)},
              {"model_median", value(sp.model_median)},
              {"model_interval",
               json::array({value(sp.model_lower_slope), value(sp.model_upper_slope)})},
              {"simulations", sp.simulations},
              {"reproduced", sp.valid ? json(sp.reproduced) : json(nullptr)},
              {"frequencies",
               {{"count", m},
                {"min", number(m ? sp.frequency.front() : nan)},
                {"max", number(m ? sp.frequency.back() : nan)}}}};
}

// The sign of the estimate, not of the median, decides "precedes"; ages has no effect on the
// numbers.
json lag_json(const events::Lag& l, bool ages) {
  return Json{{"estimate", number(l.estimate)},
              {"median", number(l.median)},
              {"90", Json::array({number(l.p5), number(l.p95)})},
              {"95", Json::array({number(l.p2_5), number(l.p97_5)})},
              {"p_negative", number(l.p_negative)},
              {"precedes", precedes(l.estimate, ages)}};
}

}  // namespace

// Absent parts are shown in two ways: bootstrap and intervals are written as null, while posterior
// and spectrum_slope are left out, so a reader has to test for those keys.
json result_json(const engine::Result& r, const std::optional<std::string>& file) {
  const engine::Fit& f = r.fit;
  const engine::Diagnostics& d = r.diagnostics;
  json j;
  j["version"] = kVersion;
  j["file"] = file_json(file);
  j["n"] = r.series.t.size();
  j["interval"] = pair(f.fitreg.tleft, f.fitreg.tright);
  j["nreg"] = f.nreg;
  j["noise"] = {{"kind", noise_name(f.noise_kind)},
                {"t1s", number(f.stdpar.t1s)},
                {"s1", number(f.stdpar.s1)},
                {"t2s", number(f.stdpar.t2s)},
                {"s2", number(f.stdpar.s2)}};
  // Only where the standard deviation found from the residuals became a ramp, so that every
  // other output keeps its bytes.
  if (f.sd_ramp_found) {
    j["noise"]["model"] = "ramp";
    j["noise"]["spread_test"] = {{"before", f.spread.before},
                                 {"after", f.spread.after},
                                 {"ratio", number(f.spread.ratio)},
                                 {"z", number(f.spread.z)},
                                 {"level", 0.01}};
  }
  j["rectangle"] = {{"t1", pair(f.srch_t.t1l, f.srch_t.t1r)},
                    {"t2", pair(f.srch_t.t2l, f.srch_t.t2r)},
                    {"i1", json::array({f.srch_i.i1l, f.srch_i.i1r})},
                    {"i2", json::array({f.srch_i.i2l, f.srch_i.i2r})}};
  j["fit"] = {{"t1", number(f.fitres.t1)},       {"x1", number(f.fitres.x1)},
              {"t2", number(f.fitres.t2)},       {"x2", number(f.fitres.x2)},
              {"ssqwn", number(f.sumsqu.ssqwn)}, {"ssqwns", number(f.sumsqu.ssqwns)},
              {"duration", number(f.duration)},  {"midpoint", number(f.midpoint)}};
  j["residuals"] = {{"mean", number(d.residu.rmean)},
                    {"std", number(d.residu.rstd)},
                    {"standard_error", number(d.sterr)},
                    {"a", number(d.autoco.a)},
                    {"tau", number(d.autoco.tau)}};
  // The persistence time has no value where no persistence was found (a <= 0, kept as
  // -999.999 in the session's files): null here, with the reason beside it.
  if (!(d.autoco.tau > 0.0)) {
    j["residuals"]["tau"] = nullptr;
    j["residuals"]["tau_note"] =
        "no AR(1) persistence was found in the residuals (their lag-one coefficient a is 0 or "
        "below): tau is not defined";
  }
  if (r.bootstrap) {
    const engine::Bootstrap& b = *r.bootstrap;
    j["bootstrap"] = {{"B", b.B},
                      {"l", b.l},
                      {"l_suggested", b.l_suggested},
                      {"seed", static_cast<long long>(b.seed)}};
    // The parameters become siblings of B, l, l_suggested and seed, so a parameter name equal to
    // one of these would overwrite it.
    for (int p = 0; p < kParameterCount; ++p)
      j["bootstrap"][kParameterNames[p]] = summary_json(parameter_member(b.summary, p));
  } else {
    j["bootstrap"] = nullptr;
  }
  if (r.intervals) {
    j["intervals"] = {{"method", r.intervals->method},
                      {"95", intervals_json(r.intervals->level95)},
                      {"90", intervals_json(r.intervals->level90)},
                      {"noise_model", noise_model_json(r.intervals->noise_model)}};
  } else {
    j["intervals"] = nullptr;
  }
  if (r.posterior) j["posterior"] = posterior_json(*r.posterior);
  if (r.spectrum) j["spectrum_slope"] = spectrum_json(*r.spectrum);
  j["warnings"] = r.warnings;
  return j;
}

// Copies the object member by member because a new key goes to the end of an ordered object, and
// "age" has to follow "file". f must be the fit that object was made from, since the start and end
// are read from it and not from the JSON.
json with_ages(json object, const engine::Fit& f) {
  json aged;
  for (auto it = object.begin(); it != object.end(); ++it) {
    aged[it.key()] = it.value();
    if (it.key() == "file") aged["age"] = true;
  }
  aged["fit"]["start"] = {{"parameter", "t2"}, {"time", number(f.fitres.t2)}, {"level", number(f.fitres.x2)}};
  aged["fit"]["end"] = {{"parameter", "t1"}, {"time", number(f.fitres.t1)}, {"level", number(f.fitres.x1)}};
  return aged;
}

json error_json(const std::optional<std::string>& file, const std::string& error) {
  return json{{"version", kVersion}, {"file", file_json(file)}, {"error", error}};
}

// update appends the keys of object after "name" in their order. A "name" inside object would
// replace the one given here; the objects of result_json and error_json have none.
json window_json(const std::string& name, const json& object) {
  json j{{"name", name}};
  j.update(object);
  return j;
}

const char* precedes(float lag, bool ages) {
  if (!(lag != 0.0f)) return "neither";
  // An exclusive or of the sign and the direction of time: a lag of -7.5 gives "b" with times
  // (true != false) and "a" with ages (true != true). Zero of either sign has returned before.
  return (lag < 0.0f) != ages ? "b" : "a";
}

Json lag_event_json(const std::string& name, const events::PairAnalysis& r,
                    const std::optional<std::string>& a_file,
                    const std::optional<std::string>& b_file, bool ages) {
  // "resampling" looks for a bootstrap in a alone; r.joint matters when there is one.
  Json j{{"name", name},
         {"a", result_json(r.a, a_file)},
         {"b", result_json(r.b, b_file)},
         {"resampling", !r.a.bootstrap ? "none" : r.joint ? "joint" : "independent"}};
  if (r.lags.posterior) {
    j["lag_method"] = r.lags.method;
    // The std::string makes this compare characters; == on two C strings would compare their
    // addresses.
    if (std::string(r.lags.method) == events::kPosteriorSharedNoise)
      j["lag_noise"] = {{"cross_correlation", number(r.lags.cross_correlation)},
                        {"tau", {{"a", number(r.lags.tau_a)}, {"b", number(r.lags.tau_b)}}},
                        {"spread_kept",
                         {{"t1", number(r.lags.scale_t1)},
                          {"t2", number(r.lags.scale_t2)},
                          {"midpoint", number(r.lags.scale_midpoint)}}}};
  }
  j["lag"] = {{"t1", lag_json(r.lags.t1, ages)},
              {"t2", lag_json(r.lags.t2, ages)},
              {"midpoint", lag_json(r.lags.midpoint, ages)}};
  return j;
}

Json lag_error_json(const std::string& name, const std::string& error) {
  return Json{{"name", name}, {"error", error}};
}

// The rule and c.posterior decide which keys appear, and the order of the assignments fixes their
// places. A posterior mean gives rule, lag_method, step, events, mean, median_of_events; a product
// without posterior gives rule, assumes, events, product, median_of_events.
Json lag_combined_json(const events::CombinedLags& c, bool ages) {
  const char* rule = events::rule_name(c.rule);
  Json combined{{"rule", rule}};
  if (c.rule == events::CombineRule::product) combined["assumes"] = "one common lag in every event";
  if (c.posterior) {
    combined["lag_method"] = std::string("posterior-") + rule;
    if (c.rule == events::CombineRule::mean)
      combined["step"] = {{"t1", number(c.step_t1)},
                          {"t2", number(c.step_t2)},
                          {"midpoint", number(c.step_midpoint)}};
    if (c.rule == events::CombineRule::median) combined["draws"] = events::kMedianDraws;
  }
  combined["events"] = c.events;
  // The lags under the key of their rule, so that a reader of "mean" never gets another rule's.
  combined[rule] = {{"t1", lag_json(c.t1, ages)},
                    {"t2", lag_json(c.t2, ages)},
                    {"midpoint", lag_json(c.midpoint, ages)}};
  // Written for every rule, so with the median rule the object holds both "median", with full lag
  // objects, and this one, with a bare number per quantity.
  combined["median_of_events"] = {{"t1", number(c.median_t1)},
                                  {"t2", number(c.median_t2)},
                                  {"midpoint", number(c.median_midpoint)}};
  return Json{{"combined", combined}};
}

}  // namespace brelvan::results
