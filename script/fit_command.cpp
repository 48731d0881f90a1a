#include "script/fit_command.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "bootstrap/resample.h"
#include "console/error.h"
#include "console/freeform.h"
#include "console/outfile.h"
#include "console/screen.h"
#include "engine/engine.h"
#include "engine/ensemble.h"
#include "regression/noise.h"
#include "events/windows.h"
#include "report/session_files.h"
#include "results/age_model.h"
#include "results/json.h"
#include "script/age_model.h"
#include "script/limits.h"
#include "script/options.h"
#include "script/output.h"
#include "script/targets.h"

#include "plot/overview.h"
#include "plot/plot.h"
#include "plot/spectrum.h"
#include "plot/summary.h"

namespace brelvan::script {

namespace {

namespace fs = std::filesystem;

// The checks of the outputs only `brelvan fit` writes.
void check_fit_outputs(const Settings& s) {
  if (s.boot.B == 0 && !s.estimates.empty())
    bad_option("--estimates", "there are no estimates without a bootstrap (--bootstrap 0)");
  if (!s.posterior.empty() && s.fit.estimator != engine::Estimator::posterior)
    bad_option("--posterior", "the grid is the posterior's: it needs --estimator posterior");
  if (const char* option = age_model_option(s)) {
    if (s.boot.B == 0)
      bad_option(option, "the members share the resamples: --bootstrap 0 leaves them none");
    if (s.fit.estimator == engine::Estimator::posterior)
      bad_option(option, "the members' resamples are pooled from the least-squares fit: it "
                         "needs --estimator lsq");
    check_resamples_per_member(s);
  }
  if (s.boot.spectrum && age_model_option(s) != nullptr)
    bad_option(!s.spectrum.empty() ? "--spectrum" : "--spectrum-plot",
               "every age scale has residuals of its own: fit the spectrum on one time axis, "
               "without --ages, --age-error or --age-error-mce");
  if (s.boot.spectrum && (s.boot.B == 0 || !s.boot.intervals))
    bad_option(!s.spectrum.empty() ? "--spectrum" : "--spectrum-plot",
               "the residuals' spectrum is held against the calibrated intervals' noise model: "
               "it needs a bootstrap and --intervals auto or fixed");
  if (!s.spectrum_plot.empty()) {
    try {
      figure_format(s.spectrum_plot);
    } catch (const FatalError& e) {
      bad_option("--spectrum-plot", e.what());
    }
  }
  if (!s.table.empty() && s.windows.empty())
    bad_option("--table", "the table has a row per window: it needs --windows");
  if (!s.windows.empty()) {
    if (s.series.size() != 1)
      bad_option("--windows", "the windows are cut from one series, " +
                                  std::to_string(s.series.size()) + " were given");
    return;  // --plot names a directory here
  }
  if (!s.plot.empty()) {
    try {
      figure_format(s.plot);
    } catch (const FatalError& e) {
      bad_option("--plot", e.what());
    }
  }
  // With several series each gets its own files, named after the series.
  if (s.series.size() > 1 &&
      (!s.estimates.empty() || !s.out.empty() || !s.plot.empty() || !s.posterior.empty() ||
       s.boot.spectrum)) {
    std::map<std::string, std::string> seen;
    for (const std::string& p : s.series) {
      const std::string stem = fs::path(p).stem().string();
      const auto [at, fresh] = seen.emplace(stem, p);
      if (!fresh)
        bad_option(!s.out.empty()         ? "--out"
                   : !s.estimates.empty() ? "--estimates"
                   : !s.plot.empty()      ? "--plot"
                   : !s.posterior.empty() ? "--posterior"
                   : !s.spectrum.empty()  ? "--spectrum"
                                          : "--spectrum-plot",
                   "the series " + at->second + " and " + p + " would write files of the same name " +
                       stem);
    }
  }
}

// FILE for one series, FILE with "-STEM" before its extension for one of several.
std::string per_series_file(const std::string& file, const std::string& series, bool several) {
  if (!several) return file;
  const fs::path f(file);
  const std::string stem = fs::path(series).stem().string();
  return (f.parent_path() / (f.stem().string() + "-" + stem + f.extension().string())).string();
}

// FILE with "-STEM" before its extension.
std::string per_window_file(const std::string& file, const std::string& stem) {
  const fs::path f(file);
  return (f.parent_path() / (f.stem().string() + "-" + stem + f.extension().string())).string();
}

std::string per_series_dir(const std::string& dir, const std::string& series, bool several) {
  if (!several) return dir;
  return (fs::path(dir) / fs::path(series).stem()).string();
}

// The posterior's marginals of t1 and t2 over the data times of their search ranges.
void posterior_marginals(const engine::Fit& f, const engine::RampPosterior& rp, TimeMarginal& t1,
                         TimeMarginal& t2) {
  const posterior::Posterior& p = rp.summary;
  if (!p.valid) return;
  for (int i = f.srch_i.i1l; i <= f.srch_i.i1r; ++i) {
    t1.time.push_back(f.treg[i - 1]);
    t1.probability.push_back(p.t1_mass[i - f.srch_i.i1l]);
  }
  for (int j = f.srch_i.i2l; j <= f.srch_i.i2r; ++j) {
    t2.time.push_back(f.treg[j - 1]);
    t2.probability.push_back(p.t2_mass[j - f.srch_i.i2l]);
  }
}

// The posterior's 95 % limits of t1 and t2, which a figure shades when there is neither a
// bootstrap nor a calibrated interval; false when there is no posterior with weight.
bool posterior_limits(const engine::Result& r, ParameterRange& t1, ParameterRange& t2) {
  if (!r.posterior || !r.posterior->summary.valid) return false;
  const posterior::Posterior& p = r.posterior->summary;
  t1 = ParameterRange{p.t1.lo95, p.t1.hi95};
  t2 = ParameterRange{p.t2.lo95, p.t2.hi95};
  return true;
}

const char* const kDescription =
    "Fits the ramp to each SERIES with the given choices, examines the residuals and runs the\n"
    "block bootstrap, without any dialogue. Every choice has a default; the numbers are those an\n"
    "interactive session with the same choices gives, to the bit.";

const char* const kFooter =
    "\nExample:\n"
    "  brelvan fit examples/gisp2-yd-end.txt --interval 10500 12700 --sd 0.6 \\\n"
    "      --t1 11000 11800 --t2 11400 12400 --bootstrap 2000 --json result.json\n"
    "\n"
    "Output: a summary (the result report's numbers) on standard output, unless --json - puts\n"
    "the JSON there; --json: one JSON object per series and line (shortest round-trip numbers,\n"
    "null where a value is not a number). Warnings and errors go to standard error, progress\n"
    "too when it is a terminal. With several series each is analysed on its own with the same\n"
    "options: a series that fails is reported (standard error, and an object with an \"error\"\n"
    "field) and the others go on; --out writes DIR/NAME and --estimates FILE-NAME.EXT (and so\n"
    "do --plot and --posterior), with NAME the series file name without its extension.\n"
    "\n"
    "Windows: with --windows FILE the one SERIES is cut to every window of FILE and each is\n"
    "analysed as a file holding only those rows would be; --json gives an object per window with\n"
    "its \"name\", --out DIR/NAME, --estimates and --posterior FILE-NAME.EXT, --plot DIR/ NAME.png\n"
    "per window and overview.png, NAME being the window's name made safe as a file name.\n"
    "\n"
    "Exit status: 0 when every series was analysed, 2 for a bad option or when a series failed.\n";

}  // namespace

namespace {

// A double as the JSON writes it; empty when it is not finite.
std::string number_text(double v) {
  return std::isfinite(v) ? results::dump(results::bound_number(v)) : "";
}

// The posterior's columns of the windows table: each parameter's median and 95 % credible
// limits, then the edge mass and the prior's share of the same event. Empty cells for a window
// that failed and for a posterior without weight (whose numbers are not numbers).
void write_posterior_cells(std::ostream& file, const engine::RampPosterior* rp) {
  const bool valid = rp && rp->summary.valid;
  for (int k = 0; k < kParameterCount; ++k) {
    if (!valid) {
      file << ",,,";
      continue;
    }
    const posterior::Quantiles& q = parameter_member(rp->summary, k);
    file << ',' << number_text(q.median) << ',' << number_text(q.lo95) << ','
         << number_text(q.hi95);
  }
  if (valid)
    file << ',' << number_text(rp->summary.edge_mass) << ','
         << number_text(rp->summary.prior_edge_mass);
  else
    file << ",,";
}

// The main numbers of a window and their 95 % intervals, one CSV row per window: the
// calibrated intervals where the analysis has them, else the bootstrap's 2.5 and 97.5 %
// percentiles; the column `intervals` names which. With the posterior its medians and 95 %
// credible limits follow, and its edge mass. With an age ensemble (ages holds a pooled result
// per row, else it is empty) the columns PARAMETER_fit_low, PARAMETER_fit_high, then _ages_ and
// _total_ of t1, t2, duration and midpoint follow, and the estimates and the intervals before
// them are the median age scale's.
void write_window_table(const std::vector<std::pair<std::string, std::optional<engine::Result>>>&
                            rows,
                        bool with_posterior,
                        const std::vector<std::optional<engine::EnsembleResult>>& ages,
                        const std::string& path) {
  Output output(path);
  std::ostream& file = output.stream();
  file << "name,nreg";
  for (const char* p : kParameterNames)
    file << ',' << p << ',' << p << "_95_low," << p << "_95_high";
  file << ",intervals";
  if (with_posterior) {
    for (const char* p : kParameterNames)
      file << ",posterior_" << p << ",posterior_" << p << "_95_low,posterior_" << p
           << "_95_high";
    file << ",posterior_edge_mass,posterior_edge_prior";
  }
  if (!ages.empty())
    for (int p : engine::kTimingParameters)
      for (const char* kind : {"fit", "ages", "total"})
        file << ',' << kParameterNames[p] << '_' << kind << "_low," << kParameterNames[p] << '_'
             << kind << "_high";
  file << '\n';
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto& [name, r] = rows[row];
    file << csv_field(name);
    if (!r) {
      file << ",,,,,,,,,,,,,,,,,,,,failed";
      if (with_posterior) write_posterior_cells(file, nullptr);
      if (!ages.empty()) file << std::string(24, ',');
      file << '\n';
      continue;
    }
    const engine::Fit& f = r->fit;
    file << ',' << f.nreg;
    const float est[] = {f.fitres.t1, f.fitres.x1, f.fitres.t2, f.fitres.x2, f.duration,
                         f.midpoint};
    for (int k = 0; k < kParameterCount; ++k) {
      file << ',' << shortest(est[k]);
      if (r->intervals) {
        const ParameterInterval& v = parameter_member(r->intervals->level95, k);
        const BoundReasons& why = parameter_member(r->intervals->unbounded95, k);
        file << ',' << (why.lower ? kUnbounded : number_text(v.lower)) << ','
             << (why.upper ? kUnbounded : number_text(v.upper));
      } else if (r->bootstrap) {
        const engine::ParameterSummary& s = parameter_member(r->bootstrap->summary, k);
        file << ',' << (s.unbounded[0] ? kUnbounded : shortest(s.p2_5)) << ','
             << (s.unbounded[3] ? kUnbounded : shortest(s.p97_5));
      } else {
        file << ",,";
      }
    }
    file << ',' << (r->intervals ? r->intervals->method
                                 : r->bootstrap ? std::string("bootstrap-percentile") : "");
    if (with_posterior) write_posterior_cells(file, r->posterior ? &*r->posterior : nullptr);
    if (!ages.empty() && ages[row])
      for (std::size_t i = 0; i < engine::kTimingParameters.size(); ++i)
        for (const engine::TimingIntervals* v : {&ages[row]->fit, &ages[row]->ages,
                                                 &ages[row]->total})
          file << ',' << number_text((*v)[i].lower) << ',' << number_text((*v)[i].upper);
    file << '\n';
  }
  output.commit();
}

// What every analysis of one run of brelvan fit shares.
struct FitRun {
  const Settings& settings;
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal;
  JsonLines& json;
  // --ages, or the counting error's draws once a series is loaded: every analysis is on its
  // members.
  const std::optional<ages::AgeEnsemble>* ensemble = nullptr;
  // With a column of counting errors: draws the members from the series as it is loaded (into
  // *ensemble) and gives the series back.
  std::function<engine::Series(const std::string&, engine::Series)> draw_members;
};

// One analysis, of a series or of a window: its names and where its files go.
struct Analysis {
  std::string typed;                // the series as given, in the JSON and the session files
  std::string label;                // in progress, messages, the summary and the figure
  std::optional<std::string> name;  // a window's, first in its JSON object
  std::string out_dir, estimates, plot, posterior;  // empty when not asked for
  std::string spectrum, spectrum_plot;
};

// A series' files: those of the options, or named after the series when there are several.
Analysis series_analysis(const Settings& s, const std::string& typed) {
  const bool several = s.series.size() > 1;
  Analysis a{typed, typed, std::nullopt, "", "", "", "", "", ""};
  if (!s.out.empty()) a.out_dir = per_series_dir(s.out, typed, several);
  if (!s.estimates.empty()) a.estimates = per_series_file(s.estimates, typed, several);
  if (!s.posterior.empty()) a.posterior = per_series_file(s.posterior, typed, several);
  if (!s.plot.empty()) a.plot = per_series_file(s.plot, typed, several);
  if (!s.spectrum.empty()) a.spectrum = per_series_file(s.spectrum, typed, several);
  if (!s.spectrum_plot.empty())
    a.spectrum_plot = per_series_file(s.spectrum_plot, typed, several);
  return a;
}

// A window's files: DIR/STEM, FILE-STEM.EXT and DIR/STEM.png, STEM its name made safe.
Analysis window_analysis(const Settings& s, const events::WindowChoice& w) {
  const std::string& typed = s.series.front();
  const std::string stem = events::file_stem(w.name);
  Analysis a{typed, typed + ", window " + w.name, w.name, "", "", "", "", "", ""};
  if (!s.out.empty()) a.out_dir = (fs::path(s.out) / stem).string();
  if (!s.estimates.empty()) a.estimates = per_window_file(s.estimates, stem);
  if (!s.posterior.empty()) a.posterior = per_window_file(s.posterior, stem);
  if (!s.plot.empty()) a.plot = (fs::path(s.plot) / (stem + ".png")).string();
  if (!s.spectrum.empty()) a.spectrum = per_window_file(s.spectrum, stem);
  if (!s.spectrum_plot.empty()) a.spectrum_plot = per_window_file(s.spectrum_plot, stem);
  return a;
}

// The outputs of one analysis, named in messages after the option and, for one of several, after
// its series or window (`owner`).
void add_analysis_outputs(std::vector<FileUse>& outputs, const Settings& s, const Analysis& a,
                          const std::string& owner) {
  const auto use = [&](const char* option, const std::string& given, const std::string& path) {
    const std::string what = std::string(option) + " " + given;
    outputs.push_back({path == given && owner.empty() ? what
                                                      : what + owner + " (" + path + ")",
                       path});
  };
  if (!a.estimates.empty()) use("--estimates", s.estimates, a.estimates);
  if (!a.posterior.empty()) {
    use("--posterior", s.posterior, a.posterior);
    use("--posterior", s.posterior, per_window_file(a.posterior, "marginals"));
  }
  if (!a.plot.empty()) use("--plot", s.plot, a.plot);
  if (!a.spectrum.empty()) use("--spectrum", s.spectrum, a.spectrum);
  if (!a.spectrum_plot.empty()) use("--spectrum-plot", s.spectrum_plot, a.spectrum_plot);
  if (a.out_dir.empty()) return;
  for (const char* name : kSessionDataFiles)  // written, or removed as an older run's
    use("--out", s.out, (fs::path(a.out_dir) / name).string());
  if (!a.name) return;
  // A window's folder also holds its JSON object and its posterior's files.
  use("--out", s.out, (fs::path(a.out_dir) / "result.json").string());
  if (!a.posterior.empty()) {
    use("--out", s.out, (fs::path(a.out_dir) / "posterior.csv").string());
    use("--out", s.out, (fs::path(a.out_dir) / "posterior-marginals.csv").string());
  }
}


// Before anything is read: every target of the options can be written, and none is an input or
// another target. With windows the files of each window follow once the table is read
// (check_window_targets).
void check_targets(const Settings& s) {
  check_file_target("--json", s.json);
  check_file_target("--table", s.table);
  const bool windows = !s.windows.empty();
  if (windows) {
    check_folder_of("--estimates", s.estimates);
    check_folder_of("--posterior", s.posterior);
    check_folder_of("--spectrum", s.spectrum);
    check_folder_of("--spectrum-plot", s.spectrum_plot);
    check_directory_target("--plot", s.plot);
  } else {
    check_file_target("--estimates", s.estimates);
    check_file_target("--posterior", s.posterior);
    check_file_target("--plot", s.plot);
    check_file_target("--spectrum", s.spectrum);
    check_file_target("--spectrum-plot", s.spectrum_plot);
  }
  check_directory_target("--out", s.out);
  std::vector<FileUse> inputs, outputs;
  for (const std::string& series : s.series) inputs.push_back({"the series " + series, series});
  if (windows) inputs.push_back({"the windows table " + s.windows, s.windows});
  if (!s.json.empty()) outputs.push_back({"--json " + s.json, s.json});
  if (!s.table.empty()) outputs.push_back({"--table " + s.table, s.table});
  if (!windows) {
    const bool several = s.series.size() > 1;
    for (const std::string& series : s.series) {
      add_analysis_outputs(outputs, s, series_analysis(s, series),
                           several ? " for " + series : "");
      if (several && !s.out.empty())
        check_directory_target("--out", per_series_dir(s.out, series, true));
    }
  }
  refuse_shared_files(inputs, outputs);
}

// Once the windows are read, before any fit: no two windows write files of the same name, and
// no file of a window is an input or another output.
void check_window_targets(const Settings& s, const std::vector<events::WindowChoice>& windows) {
  if (s.estimates.empty() && s.out.empty() && s.plot.empty() && s.posterior.empty() &&
      !s.boot.spectrum)
    return;
  const char* option = !s.out.empty()         ? "--out"
                       : !s.estimates.empty() ? "--estimates"
                       : !s.plot.empty()      ? "--plot"
                       : !s.posterior.empty() ? "--posterior"
                       : !s.spectrum.empty()  ? "--spectrum"
                                              : "--spectrum-plot";
  std::map<std::string, const events::WindowChoice*> stems;
  for (const events::WindowChoice& w : windows) {
    const std::string stem = events::file_stem(w.name);
    const auto [at, fresh] = stems.emplace(stem, &w);
    if (!fresh)
      throw OptionError{"the windows '" + at->second->name + "' (line " +
                        std::to_string(at->second->line) + ") and '" + w.name + "' (line " +
                        std::to_string(w.line) + ") of " + s.windows +
                        " would write files of the same name " + stem + " (" + option +
                        "): names that differ in a letter, a digit or one of . - _ keep them "
                        "apart"};
  }
  std::vector<FileUse> inputs{{"the series " + s.series.front(), s.series.front()},
                              {"the windows table " + s.windows, s.windows}};
  std::vector<FileUse> outputs;
  if (!s.json.empty()) outputs.push_back({"--json " + s.json, s.json});
  if (!s.table.empty()) outputs.push_back({"--table " + s.table, s.table});
  if (!s.plot.empty())
    outputs.push_back({"--plot " + s.plot + " (the overview, " +
                           (fs::path(s.plot) / "overview.png").string() + ")",
                       (fs::path(s.plot) / "overview.png").string()});
  for (const events::WindowChoice& w : windows) {
    const Analysis a = window_analysis(s, w);
    if (!a.out_dir.empty()) check_directory_target("--out", a.out_dir);
    add_analysis_outputs(outputs, s, a, " for the window '" + w.name + "'");
  }
  refuse_shared_files(inputs, outputs);
}

// A window's object, or a series' as it is.
results::Json named(const std::optional<std::string>& name, const results::Json& object) {
  return name ? results::window_json(*name, object) : object;
}

// The title a figure takes unless --title gives one: the file's base name (never the folders
// it was found in), with the window's name for a window.
std::string default_title(const std::string& typed, const std::optional<std::string>& window) {
  const std::string base = fs::path(typed).filename().string();
  return window ? base + ", window " + *window : base;
}

void render_figure(const engine::Result& r, const engine::EnsembleResult* ages,
                   const FigureChoices& look, const Analysis& a) {
  SummaryFigure fig;
  fig.t = r.fit.treg;  // the data of the fit interval
  fig.x = r.fit.xreg;
  fig.fit = r.fit.fitres;
  const bool calibrated = look.bands != Bands::bootstrap;
  const bool boot_bands = look.bands != Bands::calibrated;
  if (calibrated && r.intervals) {
    const IntervalSet& v = r.intervals->level95;
    fig.t1_interval = ParameterRange{v.t1.lower, v.t1.upper};
    fig.t2_interval = ParameterRange{v.t2.lower, v.t2.upper};
  }
  if (r.bootstrap) {
    const engine::Bootstrap& b = *r.bootstrap;
    fig.t1b = b.t1;
    fig.x1b = b.x1;
    fig.t2b = b.t2;
    fig.x2b = b.x2;
    if (boot_bands) {
      const ParameterRange t1{b.summary.t1.p2_5, b.summary.t1.p97_5};
      const ParameterRange t2{b.summary.t2.p2_5, b.summary.t2.p97_5};
      fig.envelope = true;
      if (calibrated) {
        fig.t1_second = t1, fig.t2_second = t2, fig.second_name = "95 % bootstrap";
      } else {
        fig.t1_interval = t1, fig.t2_interval = t2, fig.interval_name = "95 % bootstrap";
      }
    }
  }
  if (!r.bootstrap && posterior_limits(r, fig.t1_interval, fig.t2_interval))
    fig.interval_name = "95 % posterior";
  if (r.posterior) posterior_marginals(r.fit, *r.posterior, fig.t1_posterior, fig.t2_posterior);
  if (ages) {  // the fit's own interval, and the wider one with the age model's
    fig.t1_interval = ParameterRange{ages->fit[0].lower, ages->fit[0].upper};
    fig.t2_interval = ParameterRange{ages->fit[1].lower, ages->fit[1].upper};
    fig.interval_name = "95 % fit";
    fig.t1_total = ParameterRange{ages->total[0].lower, ages->total[0].upper};
    fig.t2_total = ParameterRange{ages->total[1].lower, ages->total[1].upper};
    fig.xlabel = "age";
  }
  fig.title = look.title.value_or(default_title(a.typed, a.name));
  if (!look.xlabel.empty()) fig.xlabel = look.xlabel;
  if (!look.ylabel.empty()) fig.ylabel = look.ylabel;
  fig.size = look.size;
  fig.reverse_x = look.reverse_x;
  render_summary_figure(fig, a.plot, Plotter::from_environment().command);
}

// The spectrum's figure of an analysis: its title and size as the summary figure's.
SpectrumFigure spectrum_figure(const ResidualSpectrum& sp, const FigureChoices& look,
                               const Analysis& a) {
  SpectrumFigure fig;
  fig.frequency = sp.frequency;
  fig.power = sp.power;
  fig.model_power = sp.model_power;
  fig.model_lower = sp.model_lower;
  fig.model_upper = sp.model_upper;
  fig.model_name = noise_model_name(sp.model.kind);
  fig.slope = sp.slope;
  fig.model_median = sp.model_median;
  fig.simulations = sp.simulations;
  fig.title = look.title.value_or(default_title(a.typed, a.name));
  // The frequency in the unit the time label names, as the density of the summary figure.
  const std::string per_unit = density_label(look.xlabel);
  if (per_unit != "density") fig.xlabel = "frequency" + per_unit.substr(7);
  fig.size = look.size;
  return fig;
}

// Analyses the series load gives with request and writes all that is asked: warnings, session
// files, estimates, figure, the summary (after a blank line unless first) and the JSON object.
// A failure is said on err and as the JSON object; the result is kept only when it succeeded.
// With an age ensemble, ages_out (when given) receives its pooled result (its median moved into
// the result returned).
std::optional<engine::Result> analyse_and_write(
    const FitRun& run, const Analysis& a, const std::function<engine::Series()>& load,
    const engine::FitRequest& request, bool first,
    std::optional<engine::EnsembleResult>* ages_out = nullptr) {
  std::optional<engine::Result> kept;
  results::Json object;
  // The reader's notes, shown before a failure they may explain ("line 1 read as the header").
  std::vector<std::string> notes;
  try {
    engine::BootstrapRequest boot = run.settings.boot;
    engine::Series series = load();
    notes = series.notes;
    show_progress(boot, run.err, run.err_is_terminal, a.label, ProgressEnd::last_resample);
    check_memory(a.label, series.t.size(), boot);
    const double estimate =
        announce_search(run.err, a.label, engine::search_size(series, request), boot);
    SearchClock clock(run.err, a.label, estimate, run.err_is_terminal);
    if (boot.progress)  // the bootstrap's line takes over from the clock's
      boot.progress = [&clock, draw = boot.progress](int done, int total) {
        clock.stop();
        draw(done, total);
      };
    if (boot.members_progress)  // and so does the members'
      boot.members_progress = [&clock, draw = boot.members_progress](int done, int total) {
        clock.stop();
        draw(done, total);
      };
    if (run.ensemble && *run.ensemble)
      check_members_memory(a.label, series.t.size(), (*run.ensemble)->depth.size(),
                           static_cast<int>((*run.ensemble)->members.size()), boot);
    std::optional<engine::EnsembleResult> ages;
    engine::Result r;
    if (run.ensemble && *run.ensemble) {
      ages = engine::analyse_ensemble(series, **run.ensemble, request, boot);
      r = std::move(ages->median);
    } else {
      r = engine::analyse(std::move(series), request, boot);
    }
    clock.stop();
    for (const std::string& warning : r.warnings)
      run.err << "brelvan: " << a.label << ": " << warning << '\n';
    object = results::result_json(r, a.typed);
    if (run.settings.ages) object = results::with_ages(std::move(object), r.fit);
    object = named(a.name, object);
    if (ages) {
      object["age_model"] = results::age_model_json(*ages, run.settings.age_model);
      if (run.settings.age_model.empty()) {  // drawn from a column of errors
        object["age_model"]["file"] = nullptr;
        object["age_model"]["age_error"] = {
            {"column", run.settings.age_error},
            {"read_as", run.settings.age_error_mce ? "maximum counting error (2 sigma)" : "1 sigma"},
            {"members_drawn", run.settings.members}};
      }
    }
    // A window's folder holds all of it: beside the session files its JSON object and, when
    // asked for, its posterior's grid and marginals, under the same names in every window,
    // written before the folder's rampout.dat so that the report vouches for them as well.
    const bool window_folder = a.name && !a.out_dir.empty();
    const auto window_files = [&] {
      Output json_file("result.json");
      json_file.stream() << results::dump(object) << '\n';
      json_file.commit();
      if (a.posterior.empty()) {  // an older run's posterior is not this one's
        std::remove("posterior.csv");
        std::remove("posterior-marginals.csv");
        return;
      }
      write_posterior_csv(r.fit, *r.posterior, "posterior.csv");
      write_marginals_csv(r.fit, *r.posterior, "posterior-marginals.csv");
    };
    if (!a.out_dir.empty()) {
      std::error_code ec;
      fs::create_directories(a.out_dir, ec);
      if (ec) fatal("cannot make the directory " + a.out_dir + ": " + ec.message());
      write_session_files(r, a.typed, a.out_dir,
                          window_folder ? std::function<void()>(window_files) : nullptr);
    }
    if (!a.estimates.empty()) {
      if (ages) {  // the pooled resamples, member after member
        engine::Bootstrap pooled;
        pooled.B = static_cast<int>(ages->t1.size());
        pooled.t1 = ages->t1, pooled.x1 = ages->x1, pooled.t2 = ages->t2, pooled.x2 = ages->x2;
        pooled.duration = ages->duration, pooled.midpoint = ages->midpoint;
        write_estimates_csv(pooled, a.estimates);
      } else {
        write_estimates_csv(*r.bootstrap, a.estimates);
      }
    }
    if (!a.posterior.empty()) {
      write_posterior_csv(r.fit, *r.posterior, a.posterior);
      write_marginals_csv(r.fit, *r.posterior, per_window_file(a.posterior, "marginals"));
    }
    if (!a.plot.empty()) render_figure(r, ages ? &*ages : nullptr, run.settings.figure, a);
    if (!a.spectrum.empty() || !a.spectrum_plot.empty()) {
      if (!r.spectrum || !r.spectrum->valid)
        fatal(a.label + ": no residual spectrum: the calibrated intervals are not numbers "
                        "(see the warnings), and the spectrum is held against their noise model");
      if (!a.spectrum.empty()) write_spectrum_csv(*r.spectrum, a.spectrum);
      if (!a.spectrum_plot.empty())
        render_spectrum_figure(spectrum_figure(*r.spectrum, run.settings.figure, a),
                               a.spectrum_plot, Plotter::from_environment().command);
    }
    if (!run.json.to_out()) {  // standard output is the summary's unless the JSON goes there
      if (!first) run.out << '\n';
      write_summary(run.out, r, a.label, run.settings.ages);
      if (ages) write_age_summary(run.out, *ages, (*run.ensemble)->path);
    }
    if (ages_out) *ages_out = std::move(ages);
    kept = std::move(r);
  } catch (const std::bad_alloc&) {
    run.err << "brelvan: " << a.label << ": not enough memory for this analysis\n";
    object =
        named(a.name, results::error_json(a.typed, "not enough memory for this analysis"));
  } catch (const FatalError& e) {
    for (const std::string& note : notes) run.err << "brelvan: " << a.label << ": " << note << '\n';
    run.err << "brelvan: " << e.what() << '\n';
    results::Json failed = results::error_json(a.typed, e.what());
    if (!notes.empty()) failed["notes"] = notes;
    object = named(a.name, failed);
  } catch (const std::exception& e) {
    // A fault of the program, not of the input: this analysis fails, the others go on.
    const std::string why = std::string("stopped by an unexpected failure: ") + e.what();
    run.err << "brelvan: " << a.label << ": " << why << '\n';
    object = named(a.name, results::error_json(a.typed, why));
  }
  run.json.write(object);
  return kept;
}

// brelvan fit SERIES --windows FILE: every window cut from the one series and analysed as a
// file holding only its rows would be.
int run_windows(const FitRun& run) {
  const Settings& settings = run.settings;
  std::ostream& err = run.err;
  const std::string& typed = settings.series.front();
  std::vector<events::WindowChoice> windows;
  engine::Series record;
  try {
    windows = events::read_window_table(settings.windows, events::TableKind::windows);
    if (!settings.plot.empty())
      for (const events::WindowChoice& w : windows)
        if (events::file_stem(w.name) == "overview")
          fatal(settings.windows + ", line " + std::to_string(w.line) +
                ": the window name 'overview' is the overview figure's (--plot)");
    check_window_targets(settings, windows);
    record = engine::load_table(typed, settings.columns);
    if (run.draw_members) record = run.draw_members(typed, std::move(record));
  } catch (const OptionError& e) {
    err << "brelvan fit: " << e.message << '\n';
    return 2;
  } catch (const FatalError& e) {
    err << "brelvan: " << e.what() << '\n';
    return 2;
  }
  for (const std::string& note : record.notes) err << "brelvan: " << typed << ": " << note << '\n';
  if (!settings.plot.empty()) {
    std::error_code ec;
    fs::create_directories(settings.plot, ec);
    if (ec) {
      err << "brelvan: cannot make the directory " << settings.plot << ": " << ec.message() << '\n';
      return 2;
    }
  }
  bool all_ok = true;
  std::vector<std::pair<std::string, std::optional<engine::Result>>> done;
  std::vector<std::optional<engine::EnsembleResult>> pooled;
  for (const events::WindowChoice& w : windows) {
    const Analysis a = window_analysis(settings, w);
    std::optional<engine::Result> r;
    if (run.ensemble) {
      // The window is in age, and so cuts each member's ages apart: every member fits the
      // whole record on depth within the window's interval.
      engine::FitRequest request = events::window_request(settings.fit, w);
      request.interval = *w.range;
      pooled.emplace_back();
      r = analyse_and_write(run, a, [&] { return record; }, request, done.empty(),
                            &pooled.back());
    } else {
      r = analyse_and_write(
          run, a, [&] { return events::window_series(record, *w.range, a.label); },
          events::window_request(settings.fit, w), done.empty());
    }
    if (!r) all_ok = false;
    done.emplace_back(w.name, std::move(r));
  }
  try {
    if (!settings.table.empty())
      write_window_table(done, settings.fit.estimator == engine::Estimator::posterior, pooled,
                         settings.table);
    if (!settings.plot.empty()) {
      OverviewFigure fig;
      fig.t = record.t;
      fig.x = record.x;
      fig.title = settings.figure.title.value_or(default_title(typed, std::nullopt));
      if (!settings.figure.xlabel.empty()) fig.xlabel = settings.figure.xlabel;
      if (!settings.figure.ylabel.empty()) fig.ylabel = settings.figure.ylabel;
      fig.size = settings.figure.size;
      fig.reverse_x = settings.figure.reverse_x;
      if (run.ensemble)  // the record on the median age scale, the windows' axis
        for (const auto& [name, r] : done)
          if (r) {
            fig.t = r->series.t;
            fig.x = r->series.x;
            break;
          }
      for (std::size_t k = 0; k < windows.size(); ++k) {
        if (!done[k].second) continue;
        const engine::Result& r = *done[k].second;
        OverviewWindow ow;
        ow.name = windows[k].name;
        ow.fit = r.fit.fitres;
        ow.from = r.fit.treg.front();
        ow.to = r.fit.treg.back();
        if (settings.figure.bands != Bands::bootstrap && r.intervals) {
          const IntervalSet& v = r.intervals->level95;
          ow.t1_interval = ParameterRange{v.t1.lower, v.t1.upper};
          ow.t2_interval = ParameterRange{v.t2.lower, v.t2.upper};
        } else if (settings.figure.bands == Bands::bootstrap && r.bootstrap) {
          const engine::Bootstrap& b = *r.bootstrap;
          ow.t1_interval = ParameterRange{b.summary.t1.p2_5, b.summary.t1.p97_5};
          ow.t2_interval = ParameterRange{b.summary.t2.p2_5, b.summary.t2.p97_5};
          fig.interval_name = "95 % bootstrap";
        } else if (!r.bootstrap && posterior_limits(r, ow.t1_interval, ow.t2_interval)) {
          fig.interval_name = "95 % posterior";
        }
        fig.windows.push_back(ow);
      }
      if (!fig.windows.empty())
        render_overview_figure(fig, (fs::path(settings.plot) / "overview.png").string(),
                               Plotter::from_environment().command);
    }
  } catch (const FatalError& e) {
    err << "brelvan: " << e.what() << '\n';
    all_ok = false;
  }
  return all_ok ? 0 : 2;
}

}  // namespace

int run_fit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, int default_threads) {
  const NumericWarningsTo numeric(err);  // standard output may hold the JSON Lines
  Words w;
  CLI::App app(kDescription, "brelvan fit");
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  app.add_option("SERIES", w.series,
                 "Series files: a time and a value per line (see --columns)")
      ->required()
      ->type_name("");
  add_analysis_options(app, w);
  add_figure_options(app, w, true);
  app.add_option("--windows", w.windows,
                 "Fit every window of FILE (CSV: name,from,to and optionally t1_from,t1_to,"
                 "t2_from,t2_to,sd) on the one SERIES cut to [from, to]")
      ->type_name("FILE");
  app.add_option("--table", w.table,
                 "With --windows: one CSV row per window with the estimates and their 95 % "
                 "intervals (calibrated, or the bootstrap's percentiles) and, with --estimator "
                 "posterior, the posterior's medians, 95 % credible limits and edge mass")
      ->type_name("FILE");
  app.add_option("--json", w.json, "Write the results as JSON to FILE, - for standard output")
      ->type_name("FILE|-");
  app.add_option("--estimates", w.estimates,
                 "Write the bootstrap estimates as CSV (t1,x1,t2,x2,duration,midpoint) to FILE")
      ->type_name("FILE");
  app.add_option("--estimator", w.estimator,
                 "lsq: the least-squares fit with its bootstrap and calibrated intervals; "
                 "posterior: also the exact posterior of t1 and t2 on the search grid (levels and "
                 "noise scale integrated out, AR(1) noise of persistence time integrated over 20 "
                 "values from 0.1 to 30 mean spacings): medians, 90 and 95 % credible limits and "
                 "the mass at the rectangle's edges, in the summary and the JSON; its cost grows "
                 "with the pairs of the rectangle")
      ->type_name("lsq|posterior")
      ->default_str("lsq");
  app.add_option("--posterior", w.posterior,
                 "With --estimator posterior: write the log probability of every pair of the "
                 "rectangle as CSV (t1,t2,log_probability) to FILE, and the marginals of t1 and t2 "
                 "(parameter,time,probability) to FILE with -marginals before its extension")
      ->type_name("FILE");
  app.add_flag("--age", w.ages,
               "The times are ages (larger is older): the summary and the JSON name the older "
               "end, t2, as the start of the transition (\"start\" and \"end\" in \"fit\")");
  add_age_options(app, w, false);
  app.add_option("-o,--out", w.out,
                 "Also write the interactive session's data files (brelvan.dat, rampbn.dat, "
                 "rampout.dat, ...) into DIR, made if missing")
      ->type_name("DIR");
  app.add_option("--plot", w.plot,
                 "Draw the summary figure through gnuplot into FILE (.png, .svg or .pdf), with "
                 "--estimator posterior the marginals of t1 and t2 under the data; with "
                 "--windows a directory: NAME.png per window and overview.png")
      ->type_name("FILE|DIR/");
  app.add_option("--spectrum", w.spectrum,
                 "Write the weighted residuals' spectrum (Lomb-Scargle, 100 log-spaced "
                 "frequencies from 1/span to the mean Nyquist frequency) beside the mean and "
                 "central 95 % of 200 series drawn from the intervals' noise model as CSV "
                 "(frequency,power,model_power,model_lower,model_upper) to FILE; the spectral "
                 "slopes go into the summary and the JSON (spectrum_slope), with a warning when "
                 "the model does not reproduce the residuals' slope")
      ->type_name("FILE");
  app.add_option("--spectrum-plot", w.spectrum_plot,
                 "Draw that spectrum through gnuplot into FILE (.png, .svg or .pdf), log-log; "
                 "computes it as --spectrum does")
      ->type_name("FILE");

  Settings settings;
  try {
    parse_options(app, args);
    settings = settle(w, default_threads);
    check_fit_outputs(settings);
    check_resources(settings, 1);
    check_targets(settings);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "brelvan fit: " << e.what() << "\nRun 'brelvan fit --help' for the options.\n";
    return 2;
  } catch (const OptionError& e) {
    err << "brelvan fit: " << e.message << "\n";
    return 2;
  }

  JsonLines json(out, settings.json);
  try {
    json.open();
  } catch (const FatalError& e) {
    err << "brelvan fit: --json: " << e.what() << '\n';
    return 2;
  }
  std::optional<ages::AgeEnsemble> ensemble;
  if (!settings.age_model.empty()) {
    try {
      ensemble = ages::read_age_ensemble(settings.age_model);
    } catch (const FatalError& e) {
      err << "brelvan fit: --ages: " << e.what() << '\n';
      return 2;
    }
    if (ensemble->not_monotonic + ensemble->incomplete > 0)
      err << "brelvan: " << settings.age_model << ": " << ensemble->not_monotonic
          << " members left out as not monotonic in depth, " << ensemble->incomplete
          << " with missing ages; " << ensemble->members.size() << " used\n";
  }
  const bool counted = !settings.age_error.empty();
  // The counting error's members, drawn from the series' column of errors as it is loaded.
  const auto with_errors = [&](const std::string& typed, engine::Series s) {
    if (counted) {
      check_members_memory(typed, s.t.size(), s.t.size(), settings.members, settings.boot);
      TableOptions columns = settings.columns;
      columns.value_column = settings.age_error;
      engine::Series errors = engine::load_table(typed, columns);
      if (settings.age_error_mce)
        for (float& e : errors.x) e *= 0.5f;
      ensemble = engine::counting_error_ensemble(s, errors, settings.members, settings.boot.seed);
      ensemble->path = "the age errors of column " + settings.age_error +
                       (settings.age_error_mce ? " (maximum counting error, 2 sigma)" : " (1 sigma)");
    }
    return s;
  };
  FitRun run{settings, out, err, err_is_terminal, json, ensemble || counted ? &ensemble : nullptr,
             nullptr};
  if (counted) run.draw_members = with_errors;
  bool all_ok = true;
  if (!settings.windows.empty()) {
    all_ok = run_windows(run) == 0;
  } else {
    bool first = true;
    for (const std::string& typed : settings.series) {
      const auto load = [&] {
        return with_errors(typed, engine::load_table(typed, settings.columns));
      };
      if (!analyse_and_write(run, series_analysis(settings, typed), load, settings.fit, first))
        all_ok = false;
      first = false;
    }
  }
  return finish_command(out, err, all_ok, [&] { json.commit(); });
}

}  // namespace brelvan::script
