// The compiled half of the Python package brelvan: the engine's analysis on 32-bit arrays, the
// table reader of brelvan fit, the ramp and the command's JSON text of a result. The package's Python half turns
// arguments into these calls and the JSON into attributes; every number comes from here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ages/ensemble.h"
#include "bootstrap/bootstrap.h"
#include "console/error.h"
#include "console/resources.h"
#include "console/screen.h"
#include "engine/engine.h"
#include "engine/ensemble.h"
#include "regression/fitcurve.h"
#include "events/ensemble_lag.h"
#include "events/lag.h"
#include "events/windows.h"
#include "results/age_model.h"
#include "results/json.h"

#include <iostream>

namespace py = pybind11;
using namespace brelvan;

namespace {

using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Pair = std::pair<double, double>;

std::vector<float> to_vector(const Floats& a) {
  if (a.ndim() != 1) throw py::value_error("expected a 1-D array");
  return std::vector<float>(a.data(), a.data() + a.size());
}

py::array_t<float> to_array(const std::vector<float>& v) {
  return py::array_t<float>(static_cast<py::ssize_t>(v.size()), v.data());
}

// A Python float is a double: rounded once, to nearest, to the engine's 32-bit numbers.
engine::Bounds bounds(const Pair& p) {
  return engine::Bounds{static_cast<float>(p.first), static_cast<float>(p.second)};
}

std::optional<engine::Bounds> bounds(const std::optional<Pair>& p) {
  if (!p) return std::nullopt;
  return bounds(*p);
}

// An analysis refused before it starts for the memory it would need: MemoryError in Python.
struct MemoryRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Refuses, before anything is allocated, an analysis of n points (over `analyses` analyses)
// that would not fit in what the machine and the process's limits allow.
void check_memory(std::size_t n, const engine::BootstrapRequest& boot, int analyses = 1) {
  const std::string why =
      engine::memory_refusal(n, boot, memory_available(), "bootstrap=", analyses);
  if (!why.empty()) throw MemoryRefused(why);
}

// Thrown from a progress callback when Python has a signal to act on (Ctrl-C).
struct Interrupted {};

// The progress callback that lets Python's signal handlers run every tenth resample of the
// bootstrap and every tenth simulated series of the calibrated intervals.
void check_signals(int, int) {
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

// One window as the Python half passes it: name, (from, to), and optionally the search ranges
// and the noise ("" for the default, "auto", or "constant" with sd).
using Window = std::tuple<std::string, Pair, std::optional<Pair>, std::optional<Pair>,
                          std::string, double>;

// estimator: "lsq" or "posterior", checked by the Python layer.
engine::FitRequest fit_request(const std::optional<Pair>& interval, const std::string& noise,
                               double sd, const std::optional<std::array<double, 4>>& sd_ramp,
                               const std::optional<Pair>& t1, const std::optional<Pair>& t2,
                               const std::string& estimator = "lsq") {
  engine::FitRequest request;
  if (estimator == "posterior") request.estimator = engine::Estimator::posterior;
  request.interval = bounds(interval);
  request.t1 = bounds(t1);
  request.t2 = bounds(t2);
  if (noise == "constant") {
    request.noise.kind = engine::NoiseKind::constant;
    request.noise.sd = static_cast<float>(sd);
  } else if (noise == "ramp") {
    const std::array<double, 4>& r = sd_ramp.value();
    request.noise.kind = engine::NoiseKind::ramp;
    request.noise.ramp = Stdpar{static_cast<float>(r[0]), static_cast<float>(r[1]),
                                static_cast<float>(r[2]), static_cast<float>(r[3])};
  }
  return request;
}

// The bootstrap as every entry point asks for it, with Python's signal handlers run from the
// progress callbacks of the bootstrap and of the intervals.
// noise_model: "auto", "ar1", "power-law" or "oscillator", checked by the Python layer.
engine::BootstrapRequest bootstrap_request(int B, std::optional<int> block, double seed,
                                           int threads, const std::string& intervals,
                                           const std::string& noise_model) {
  engine::BootstrapRequest boot;
  if (!noise_model_of(noise_model, boot.noise_model))
    throw py::value_error("noise_model = '" + noise_model +
                          "' is none of 'auto', 'ar1', 'power-law' and 'oscillator'");
  boot.B = B;
  boot.block = block;
  boot.seed = seed;
  boot.threads = threads;
  // "auto", "fixed" or "none", checked by the Python layer.
  boot.intervals = intervals != "none";
  boot.constrained_null = intervals != "fixed";
  boot.progress = check_signals;
  boot.intervals_progress = check_signals;
  boot.members_progress = check_signals;
  return boot;
}

events::WindowChoice window_choice(const Window& w) {
  events::WindowChoice chosen;
  chosen.name = std::get<0>(w);
  chosen.range = bounds(std::get<1>(w));
  chosen.t1 = bounds(std::get<2>(w));
  chosen.t2 = bounds(std::get<3>(w));
  const std::string& noise = std::get<4>(w);
  if (noise == "auto") chosen.noise = engine::Noise{};
  if (noise == "constant")
    chosen.noise = engine::Noise{engine::NoiseKind::constant, static_cast<float>(std::get<5>(w)), {}};
  return chosen;
}

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The age model of an analysis as the Python half passes it: an ensemble (from a file or
// arrays), or the 1-sigma errors of a counting error (one array per series; the Python half
// halves a maximum counting error) with the members to draw; neither for none.
struct AgeChoice {
  const ages::AgeEnsemble* ensemble = nullptr;
  std::vector<std::vector<float>> errors;  // per series, at its times
  bool mce = false;                        // read as a maximum counting error (said in the JSON)
  int members = 1000;
  bool on() const { return ensemble || !errors.empty(); }
};

AgeChoice age_choice(const ages::AgeEnsemble* ensemble,
                     const std::optional<std::vector<Floats>>& errors, bool mce, int members) {
  AgeChoice c;
  c.ensemble = ensemble;
  if (errors)
    for (const Floats& e : *errors) c.errors.push_back(to_vector(e));
  c.mce = mce;
  c.members = members;
  return c;
}

// The errors of a counting error as a series at the times of the values (the pairs the values'
// missing markers leave out are left out of both, so that each kept time has its error).
engine::Series errors_series(const std::vector<float>& t, const std::vector<float>& x,
                             const std::vector<float>& errors, const std::vector<double>& missing) {
  if (errors.size() != t.size())
    throw FatalError("age_error has " + std::to_string(errors.size()) + " errors for " +
                     std::to_string(t.size()) + " times: one error per time is needed");
  std::vector<float> et, ev;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool marked = !std::isfinite(x[i]);
    for (const double m : missing) marked = marked || x[i] == static_cast<float>(m);
    if (marked) continue;
    et.push_back(t[i]);
    ev.push_back(errors[i]);
  }
  return engine::series_from_arrays(std::move(et), std::move(ev), {});
}

// The "age_model" object of the JSON: the file's path (null for arrays or a counting error) and,
// for a counting error, how it was read.
void describe_ages(results::Json& j, const AgeChoice& c) {
  if (c.ensemble && !c.ensemble->path.empty()) return;
  j["file"] = nullptr;
  if (!c.ensemble)
    j["age_error"] = {{"column", nullptr},
                      {"read_as", c.mce ? "maximum counting error (2 sigma)" : "1 sigma"},
                      {"members_drawn", c.members}};
}

std::string ensemble_file(const AgeChoice& c) {
  return c.ensemble ? c.ensemble->path : std::string();
}

void check_members(const AgeChoice& c, std::size_t n, const engine::BootstrapRequest& boot,
                   int analyses = 1) {
  if (!c.on()) return;
  const std::size_t nd = c.ensemble ? c.ensemble->depth.size() : n;
  const int members = c.ensemble ? static_cast<int>(c.ensemble->members.size()) : c.members;
  const std::uint64_t needed = engine::analysis_memory(n, boot, analyses) +
                               engine::ensemble_memory(n, nd, members);
  if (needed > memory_available())
    throw MemoryRefused("the " + std::to_string(members) + " members of the age model need about " +
                        memory_text(needed) + " of memory with the analysis, more than the " +
                        memory_text(memory_available()) +
                        " this process can have: give fewer members or a shorter interval");
}

// The JSON Lines of `brelvan fit SERIES --windows` on the arrays: one object per window with
// its name in front and "file" null; a window that cannot be analysed gives
// {"name", "version", "file", "error"} and the others go on.
std::vector<std::string> fit_windows(const Floats& t, const Floats& x,
                                     const std::vector<Window>& windows,
                                     const std::optional<Pair>& interval, const std::string& noise,
                                     double sd, const std::optional<std::array<double, 4>>& sd_ramp,
                                     const std::optional<Pair>& t1, const std::optional<Pair>& t2,
                                     int B, std::optional<int> block, double seed, int threads,
                                     const std::string& intervals, const std::string& noise_model,
                                     const std::string& estimator,
                                     const std::vector<double>& missing,
                                     const ages::AgeEnsemble* ensemble,
                                     const std::optional<std::vector<Floats>>& age_error,
                                     bool mce, int members) {
  std::vector<float> tv = to_vector(t), xv = to_vector(x);
  const engine::FitRequest base = fit_request(interval, noise, sd, sd_ramp, t1, t2, estimator);
  const engine::BootstrapRequest boot =
      bootstrap_request(B, block, seed, threads, intervals, noise_model);
  const AgeChoice ages = age_choice(ensemble, age_error, mce, members);
  check_memory(tv.size(), boot);
  check_members(ages, tv.size(), boot);
  std::vector<events::WindowChoice> chosen_windows;
  for (const Window& w : windows) chosen_windows.push_back(window_choice(w));
  try {
    py::gil_scoped_release unlocked;
    const std::vector<float> times = tv, values = xv;
    const engine::Series record =
        engine::series_from_arrays(std::move(tv), std::move(xv), missing);
    // The windows are then in age: every member fits the whole record within each.
    std::optional<ages::AgeEnsemble> drawn;
    if (!ages.errors.empty())
      drawn = engine::counting_error_ensemble(
          record, errors_series(times, values, ages.errors[0], missing), members, seed);
    const ages::AgeEnsemble* on = ages.ensemble ? ages.ensemble : drawn ? &*drawn : nullptr;
    std::vector<std::string> lines;
    for (const events::WindowChoice& w : chosen_windows) {
      results::Json object;
      try {
        if (on) {
          engine::FitRequest request = events::window_request(base, w);
          request.interval = *w.range;
          const engine::EnsembleResult r = engine::analyse_ensemble(record, *on, request, boot);
          object = results::window_json(w.name, results::result_json(r.median, std::nullopt));
          object["age_model"] = results::age_model_json(r, ensemble_file(ages));
          describe_ages(object["age_model"], ages);
        } else {
          const engine::Result r = engine::analyse(
              events::window_series(record, *w.range, "window " + w.name),
              events::window_request(base, w), boot);
          object = results::window_json(w.name, results::result_json(r, std::nullopt));
        }
      } catch (const FatalError& e) {
        object = results::window_json(w.name, results::error_json(std::nullopt, e.what()));
      }
      lines.push_back(results::dump(object));
    }
    return lines;
  } catch (const Interrupted&) {
    throw py::error_already_set();  // the exception the signal handler raised
  }
}

// The JSON Lines of `brelvan lag` on two pairs of arrays: once (no windows) or per window, and
// with several windows the closing combined line, by the rule named combine. Files are null.
std::vector<std::string> lag(const Floats& ta, const Floats& xa, const Floats& tb,
                             const Floats& xb, const std::optional<std::vector<Window>>& windows,
                             bool ages, const std::string& combine,
                             const std::optional<Pair>& interval,
                             const std::string& noise, double sd,
                             const std::optional<std::array<double, 4>>& sd_ramp,
                             const std::optional<Pair>& t1, const std::optional<Pair>& t2, int B,
                             std::optional<int> block, double seed, int threads,
                             const std::string& intervals, const std::string& noise_model,
                                     const std::string& estimator,
                             const std::vector<double>& missing,
                             const ages::AgeEnsemble* ensemble,
                             const std::optional<std::vector<Floats>>& age_error, bool mce,
                             int members) {
  std::vector<float> tav = to_vector(ta), xav = to_vector(xa), tbv = to_vector(tb),
                     xbv = to_vector(xb);
  const AgeChoice model = age_choice(ensemble, age_error, mce, members);
  events::CombineRule rule = events::CombineRule::mean;
  if (!events::rule_of_name(combine, rule))
    throw py::value_error("combine = '" + combine + "' is none of 'mean', 'product' and 'median'");
  const engine::FitRequest base = fit_request(interval, noise, sd, sd_ramp, t1, t2, estimator);
  const engine::BootstrapRequest boot =
      bootstrap_request(B, block, seed, threads, intervals, noise_model);
  check_memory(tav.size() + tbv.size(), boot, 2);
  check_members(model, tav.size() + tbv.size(), boot, 2);
  std::vector<events::WindowChoice> chosen_windows;
  if (windows)
    for (const Window& w : *windows) chosen_windows.push_back(window_choice(w));
  try {
    py::gil_scoped_release unlocked;
    const std::vector<float> ta_kept = tav, xa_kept = xav, tb_kept = tbv, xb_kept = xbv;
    const engine::Series a = engine::series_from_arrays(std::move(tav), std::move(xav), missing);
    const engine::Series b = engine::series_from_arrays(std::move(tbv), std::move(xbv), missing);
    std::vector<std::string> lines;
    if (model.on()) {
      // Both on one age model, not cut: a window is the fits' interval in age.
      std::optional<ages::AgeEnsemble> drawn;
      if (!model.errors.empty())
        drawn = events::shared_counting_error_ensemble(
            a, errors_series(ta_kept, xa_kept, model.errors[0], missing), b,
            errors_series(tb_kept, xb_kept, model.errors[1], missing), members, seed);
      const ages::AgeEnsemble& on = model.ensemble ? *model.ensemble : *drawn;
      const auto event = [&](const std::string& name, const engine::FitRequest& request) {
        const events::EnsembleLags r = events::analyse_pair_ensemble(a, b, on, request, boot);
        results::Json j = results::lag_event_json(name, r.median, std::nullopt, std::nullopt, ages);
        results::add_lag_age_models(j, r, ensemble_file(model));
        for (const char* at : {"a", "b"}) describe_ages(j[at]["age_model"], model);
        describe_ages(j["age_model"], model);
        lines.push_back(results::dump(j));
        return events::pooled_lags(r);
      };
      if (!windows) {
        event("", base);
        return lines;
      }
      std::vector<events::EventLags> done;
      for (const events::WindowChoice& w : chosen_windows) {
        try {
          engine::FitRequest request = events::window_request(base, w);
          request.interval = *w.range;
          done.push_back(event(w.name, request));
        } catch (const FatalError& e) {
          lines.push_back(results::dump(results::lag_error_json(w.name, e.what())));
        }
      }
      if (chosen_windows.size() > 1 && !done.empty())
        lines.push_back(
            results::dump(results::lag_combined_json(events::combine(done, rule, seed), ages)));
      return lines;
    }
    if (!windows) {
      const events::PairAnalysis r = events::analyse_pair(a, b, base, boot);
      lines.push_back(
          results::dump(results::lag_event_json("", r, std::nullopt, std::nullopt, ages)));
      return lines;
    }
    std::vector<events::EventLags> done;
    for (const events::WindowChoice& w : chosen_windows) {
      try {
        const engine::Series ca = events::window_series(a, *w.range, "A, window " + w.name);
        const engine::Series cb = events::window_series(b, *w.range, "B, window " + w.name);
        const events::PairAnalysis r =
            events::analyse_pair(ca, cb, events::window_request(base, w), boot);
        lines.push_back(results::dump(
            results::lag_event_json(w.name, r, std::nullopt, std::nullopt, ages)));
        done.push_back(r.lags);
      } catch (const FatalError& e) {
        lines.push_back(results::dump(results::lag_error_json(w.name, e.what())));
      }
    }
    if (chosen_windows.size() > 1 && !done.empty())
      lines.push_back(results::dump(results::lag_combined_json(events::combine(done, rule, seed), ages)));
    return lines;
  } catch (const Interrupted&) {
    throw py::error_already_set();
  }
}

// The analysis of fit(): the series from the arrays, the fit, the diagnostics, the posterior
// when asked for, the bootstrap and the calibrated intervals, with the GIL released once the
// arrays are copied. Every tenth resample, and every tenth simulated series of the intervals, the
// calling thread takes the GIL for a moment to let Python's signal handlers run, so that Ctrl-C
// stops a long bootstrap or long intervals with KeyboardInterrupt.
engine::Result analyse(const Floats& t, const Floats& x, const std::optional<Pair>& interval,
                       const std::string& noise, double sd,
                       const std::optional<std::array<double, 4>>& sd_ramp,
                       const std::optional<Pair>& t1, const std::optional<Pair>& t2, int B,
                       std::optional<int> block, double seed, int threads,
                       const std::string& intervals, const std::string& noise_model,
                       const std::string& estimator,
                       const std::vector<double>& missing, bool spectrum) {
  std::vector<float> tv = to_vector(t), xv = to_vector(x);
  const engine::FitRequest request =
      fit_request(interval, noise, sd, sd_ramp, t1, t2, estimator);
  engine::BootstrapRequest boot =
      bootstrap_request(B, block, seed, threads, intervals, noise_model);
  boot.spectrum = spectrum;  // checked by the Python layer: only with the calibrated intervals
  check_memory(tv.size(), boot);
  try {
    py::gil_scoped_release unlocked;
    return engine::analyse(engine::series_from_arrays(std::move(tv), std::move(xv), missing),
                           request, boot);
  } catch (const Interrupted&) {
    throw py::error_already_set();  // the exception the signal handler raised
  }
}

// fit() with an age model: the median age scale's analysis and the JSON text of its
// "age_model", as analyse() with the GIL released and Ctrl-C checked through the same callbacks
// (the members' too).
py::tuple analyse_ages(const Floats& t, const Floats& x, const std::optional<Pair>& interval,
                       const std::string& noise, double sd,
                       const std::optional<std::array<double, 4>>& sd_ramp,
                       const std::optional<Pair>& t1, const std::optional<Pair>& t2, int B,
                       std::optional<int> block, double seed, int threads,
                       const std::string& intervals, const std::string& noise_model,
                       const std::string& estimator,
                       const std::vector<double>& missing, const ages::AgeEnsemble* ensemble,
                       const std::optional<std::vector<Floats>>& age_error, bool mce,
                       int members) {
  std::vector<float> tv = to_vector(t), xv = to_vector(x);
  const engine::FitRequest request =
      fit_request(interval, noise, sd, sd_ramp, t1, t2, estimator);
  const engine::BootstrapRequest boot = bootstrap_request(B, block, seed, threads, intervals, noise_model);
  const AgeChoice ages = age_choice(ensemble, age_error, mce, members);
  check_memory(tv.size(), boot);
  check_members(ages, tv.size(), boot);
  engine::EnsembleResult r;
  try {
    py::gil_scoped_release unlocked;
    const std::vector<float> times = tv, values = xv;
    const engine::Series series = engine::series_from_arrays(std::move(tv), std::move(xv), missing);
    if (ages.ensemble) {
      r = engine::analyse_ensemble(series, *ages.ensemble, request, boot);
    } else {
      const ages::AgeEnsemble drawn = engine::counting_error_ensemble(
          series, errors_series(times, values, ages.errors[0], missing), members, seed);
      r = engine::analyse_ensemble(series, drawn, request, boot);
    }
  } catch (const Interrupted&) {
    throw py::error_already_set();
  }
  results::Json j = results::age_model_json(r, ensemble_file(ages));
  describe_ages(j, ages);
  return py::make_tuple(std::move(r.median), results::dump(j));
}

// An age ensemble from a file, as brelvan fit --ages reads it.
ages::AgeEnsemble age_model_file(const std::string& path) {
  py::gil_scoped_release unlocked;
  return ages::read_age_ensemble(path);
}

// An age ensemble from arrays: depths (n) and ages (n depths x m members).
ages::AgeEnsemble age_model_arrays(const Doubles& depth, const Doubles& ages) {
  if (depth.ndim() != 1) throw py::value_error("the depths must be a 1-D array");
  if (ages.ndim() != 2)
    throw py::value_error("ages must be a 2-D array of depths x members, not " +
                          std::to_string(ages.ndim()) + "-D");
  const py::ssize_t n = ages.shape(0), m = ages.shape(1);
  if (n != depth.size())
    throw py::value_error("ages has " + std::to_string(n) + " rows (depths) for " +
                          std::to_string(depth.size()) + " depths");
  std::vector<double> d(depth.data(), depth.data() + depth.size());
  std::vector<std::vector<double>> columns(static_cast<std::size_t>(m));
  const double* a = ages.data();
  for (py::ssize_t k = 0; k < m; ++k)
    for (py::ssize_t i = 0; i < n; ++i) columns[k].push_back(a[i * m + k]);
  return ages::ensemble_of_columns("", std::move(d), std::move(columns), {});
}

// The command's JSON object of the result, on one line, with "file" null: the arrays came from
// no file.
std::string result_json(const engine::Result& r, bool ages, const std::string& age_model) {
  results::Json j = results::result_json(r, std::nullopt);
  if (ages) j = results::with_ages(std::move(j), r.fit);
  if (!age_model.empty()) j["age_model"] = results::Json::parse(age_model);
  return results::dump(j);
}

py::object estimates(const engine::Result& r) {
  if (!r.bootstrap) return py::none();
  const engine::Bootstrap& b = *r.bootstrap;
  return py::make_tuple(to_array(b.t1), to_array(b.x1), to_array(b.t2), to_array(b.x2),
                        to_array(b.duration), to_array(b.midpoint));
}

// The residuals' spectrum as arrays of doubles (frequency, power, model_power, model_lower,
// model_upper), None when it was not asked for.
py::object spectrum(const engine::Result& r) {
  if (!r.spectrum) return py::none();
  const auto array = [](const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
  };
  const ResidualSpectrum& sp = *r.spectrum;
  return py::make_tuple(array(sp.frequency), array(sp.power), array(sp.model_power),
                        array(sp.model_lower), array(sp.model_upper));
}

py::array_t<float> ramp(const engine::Result& r, const Floats& times) {
  if (times.ndim() != 1) throw py::value_error("times must be a 1-D array");
  py::array_t<float> out(times.size());
  const float* in = times.data();
  float* v = out.mutable_data();
  for (py::ssize_t i = 0; i < times.size(); ++i) v[i] = ramp_value(r.fit.fitres, in[i]);
  return out;
}

// The reader of `brelvan fit`: time and value columns by name or 1-based number ("" for the
// default), the missing-value markers.
py::tuple load(const std::string& path, const std::string& time_column,
               const std::string& value_column, const std::vector<double>& missing) {
  engine::Series s;
  {
    py::gil_scoped_release unlocked;
    s = engine::load_table(path, TableOptions{time_column, value_column, missing});
  }
  return py::make_tuple(to_array(s.t), to_array(s.x), s.notes);
}

// The bootstrap's default thread count (BRELVAN_THREADS or all hardware threads) and the
// warning about an unusable setting ("" when there is none).
py::tuple default_threads() {
  std::string warning;
  const int threads = bootstrap_threads(&warning);
  return py::make_tuple(threads, warning);
}

}  // namespace

PYBIND11_MODULE(_brelvan, m) {
  m.doc() = "The compiled engine of brelvan; use the package brelvan, not this module.";
  // The numerics' free-form warnings on standard error, as the commands write them: a
  // program's standard output is its caller's.
  static const NumericWarningsTo numeric(std::cerr);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FatalError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const MemoryRefused& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });

  py::class_<ages::AgeEnsemble>(m, "AgeModel", "An ensemble of age scales.")
      .def_property_readonly("members",
                             [](const ages::AgeEnsemble& e) { return e.members.size(); })
      .def_readonly("not_monotonic", &ages::AgeEnsemble::not_monotonic)
      .def_readonly("incomplete", &ages::AgeEnsemble::incomplete)
      .def_readonly("path", &ages::AgeEnsemble::path);
  py::class_<engine::Result>(m, "Analysis", "One analysis as the engine gives it.")
      .def("json", &result_json, py::arg("ages") = false, py::arg("age_model") = "",
           "The JSON object of `brelvan fit --json` (with --age when ages, and the JSON text "
           "of an age model), file null.")
      .def("estimates", &estimates,
           "The bootstrap estimates t1, x1, t2, x2, duration, midpoint in resample order (None "
           "without a bootstrap).")
      .def("ramp", &ramp, py::arg("times"), "The fitted ramp at the 32-bit times.")
      .def("spectrum", &spectrum,
           "The residuals' spectrum: frequency, power, model_power, model_lower, model_upper "
           "(None unless asked for).")
      .def_property_readonly("treg", [](const engine::Result& r) { return to_array(r.fit.treg); })
      .def_property_readonly("xreg", [](const engine::Result& r) { return to_array(r.fit.xreg); })
      .def_property_readonly("t", [](const engine::Result& r) { return to_array(r.series.t); })
      .def_property_readonly("x", [](const engine::Result& r) { return to_array(r.series.x); })
      .def_property_readonly("notes", [](const engine::Result& r) { return r.series.notes; });

  m.def("analyse", &analyse, py::arg("t"), py::arg("x"), py::arg("interval"), py::arg("noise"),
        py::arg("sd"), py::arg("sd_ramp"), py::arg("t1"), py::arg("t2"), py::arg("bootstrap"),
        py::arg("block"), py::arg("seed"), py::arg("threads"), py::arg("intervals"),
        py::arg("noise_model"), py::arg("estimator"), py::arg("missing"),
        py::arg("spectrum") = false,
        "The engine's analysis of 32-bit arrays (see brelvan.fit).");
  m.def("fit_windows", &fit_windows, py::arg("t"), py::arg("x"), py::arg("windows"),
        py::arg("interval"), py::arg("noise"), py::arg("sd"), py::arg("sd_ramp"), py::arg("t1"),
        py::arg("t2"), py::arg("bootstrap"), py::arg("block"), py::arg("seed"),
        py::arg("threads"), py::arg("intervals"), py::arg("noise_model"), py::arg("estimator"),
        py::arg("missing"),
        py::arg("ensemble").none(true) = nullptr, py::arg("age_error") = py::none(),
        py::arg("mce") = false, py::arg("members") = 1000,
        "The JSON Lines of brelvan fit --windows on 32-bit arrays (see brelvan.fit_windows).");
  m.def("analyse_ages", &analyse_ages, py::arg("t"), py::arg("x"), py::arg("interval"),
        py::arg("noise"), py::arg("sd"), py::arg("sd_ramp"), py::arg("t1"), py::arg("t2"),
        py::arg("bootstrap"), py::arg("block"), py::arg("seed"), py::arg("threads"),
        py::arg("intervals"), py::arg("noise_model"), py::arg("estimator"), py::arg("missing"),
        py::arg("ensemble").none(true), py::arg("age_error"), py::arg("mce"),
        py::arg("members"),
        "The analysis with an age model: (the median scale's Analysis, its age_model JSON).");
  m.def("age_model_file", &age_model_file, py::arg("path"),
        "The age ensemble of a file, as brelvan fit --ages reads it.");
  m.def("age_model_arrays", &age_model_arrays, py::arg("depth"), py::arg("ages"),
        "The age ensemble of arrays: depths (n) and ages (n x members).");
  m.def("lag", &lag, py::arg("ta"), py::arg("xa"), py::arg("tb"), py::arg("xb"),
        py::arg("windows"), py::arg("age"), py::arg("combine"), py::arg("interval"), py::arg("noise"), py::arg("sd"),
        py::arg("sd_ramp"), py::arg("t1"), py::arg("t2"), py::arg("bootstrap"), py::arg("block"),
        py::arg("seed"), py::arg("threads"), py::arg("intervals"), py::arg("noise_model"),
        py::arg("estimator"),
        py::arg("missing"), py::arg("ensemble").none(true) = nullptr,
        py::arg("age_error") = py::none(), py::arg("mce") = false, py::arg("members") = 1000,
        "The JSON Lines of brelvan lag on 32-bit arrays (see brelvan.lag).");
  m.def("load", &load, py::arg("path"), py::arg("time_column"), py::arg("value_column"),
        py::arg("missing"), "The series table as brelvan fit reads it: (t, x, notes).");
  m.def("default_threads", &default_threads,
        "The bootstrap's default thread count and a warning about BRELVAN_THREADS ('' if none).");
  m.attr("seed") = kBootstrapSeed;
  m.attr("version") = results::kVersion;
}
