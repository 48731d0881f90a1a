/*
 * Runs the brelvan lag command: it fits a ramp to two series A and B and reports how far B lags A,
 * for one pair or for each row of a windows or pairs table. run_lag checks the options first,
 * turns them into a list of events, opens its outputs, and then passes the events one at a time to
 * analyse_event. Loaded series are shared between events through one cache, while an event that
 * fails is recorded and the loop goes on. Lags of the successful events are collected and combined
 * at the end when more than one event was listed. The figure is drawn and the files are committed
 * only in the last step, after the analyses.
 */
#include "script/lag_command.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <optional>

#include <CLI/CLI.hpp>

#include "ages/ensemble.h"
#include "bootstrap/resample.h"
#include "console/error.h"
#include "console/resources.h"
#include "console/screen.h"
#include "console/format.h"
#include "engine/engine.h"
#include "engine/ensemble.h"
#include "events/distribution.h"
#include "events/ensemble_lag.h"
#include "events/lag.h"
#include "events/windows.h"
#include "plot/overview.h"
#include "plot/plot.h"
#include "results/age_model.h"
#include "results/json.h"
#include "script/age_model.h"
#include "script/limits.h"
#include "script/options.h"
#include "script/output.h"
#include "script/targets.h"

namespace brelvan::script {

namespace {

namespace fs = std::filesystem;

// One event: the two series (cut to a window or not) and the request for both.
struct Event {
  std::string name;
  std::string a, b;  // the paths as typed or resolved from the pairs table
  // Empty means no window: the series is then used whole, limited only by the interval in request.
  std::optional<engine::Bounds> range;
  // The command line's fit options, with a table row's own settings worked in when the event comes
  // from a table.
  engine::FitRequest request;
};

using Analysed = events::PairAnalysis;

// Returns a copy, so cutting one event's window never touches the cached series that later events
// start from. A path is read from disk on its first use only.
engine::Series series_of(const std::string& path, const TableOptions& columns,
                         const std::optional<engine::Bounds>& range, const std::string& name,
                         std::map<std::string, engine::Series>& cache) {
  // The path alone is the key, so one cache must be used with one set of columns. A call with
  // other columns would get the series loaded for the first.
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, engine::load_table(path, columns)).first;
  if (!range) return it->second;
  try {
    engine::Series s = events::cut(it->second, *range);
    // Messages that print the path then tell the window as well: na.csv in window E1 becomes
    // "na.csv, window E1".
    s.path = path + ", window " + name;
    return s;
  } catch (const FatalError& e) {
    // A failed cut is raised again with the file and window in front, since the caller prints a
    // FatalError without adding the event's name.
    fatal(path + ", window " + name + ": " + e.what());
  }
}

// The age model of the lags: an ensemble file, or a column of counting errors in both series.
struct AgeModel {
  std::optional<ages::AgeEnsemble> file;  // --ages
  std::string column;                     // --age-error / --age-error-mce: the column
  bool mce = false;                       // the column a maximum counting error (2 sigma)
  // The number of members to draw from counting errors; with an ensemble file the file's own
  // members count instead.
  int members = 1000;
  double seed = kBootstrapSeed;
  // True for either source of age uncertainty. This decides whether analyse_event takes the
  // ensemble path or the plain one.
  bool on() const { return file || !column.empty(); }
  // What the summary names.
  std::string source() const {
    return file ? file->path
                : "the age errors of column " + column +
                      (mce ? " (maximum counting error, 2 sigma)" : " (1 sigma)");
  }
};

// The ensemble an event's lags are taken on: the file's, or the members drawn from both series'
// counting errors (the errors read from the same files, in the column given).
ages::AgeEnsemble event_ensemble(const AgeModel& m, const engine::Series& a,
                                 const engine::Series& b, const Event& e,
                                 const TableOptions& columns) {
  // A file takes precedence over a column, and then neither series is read again for its errors.
  if (m.file) return *m.file;
  TableOptions with_errors = columns;
  with_errors.value_column = m.column;
  // Read past the cache on purpose: the same path with another value column would otherwise return
  // the proxy values instead of the errors, or leave the errors behind for later events.
  engine::Series ea = engine::load_table(e.a, with_errors);
  engine::Series eb = engine::load_table(e.b, with_errors);
  // A 2 sigma error is halved to 1 sigma, so 3.0 becomes 1.5. The change is made in place on ea
  // and eb, which are this function's own copies.
  if (m.mce)
    for (engine::Series* s : {&ea, &eb})
      for (float& v : s->x) v *= 0.5f;
  ages::AgeEnsemble ens =
      events::shared_counting_error_ensemble(a, ea, b, eb, m.members, m.seed);
  // Drawn members have no file, so the description from source() stands where a path would.
  ens.path = m.source();
  return ens;
}

// Both series of the event, refused when they would not fit in memory, a long search announced
// on err (and its clock drawn on a terminal until the bootstraps' line takes over). With an age
// model the series are on depth and not cut: the window is the fits' interval in age, and the
// lags are pooled over the members (into pooled).
Analysed analyse_event(const Event& e, const TableOptions& columns,
                       engine::BootstrapRequest boot,
                       std::map<std::string, engine::Series>& cache, std::ostream& err,
                       bool err_is_terminal, const AgeModel& model,
                       std::optional<events::EnsembleLags>& pooled) {
  if (model.on()) {
    engine::FitRequest request = e.request;
    // With an age model the window replaces any interval already in the request. The series stay
    // whole because the window is in age and their own scale is depth.
    if (e.range) request.interval = *e.range;
    const engine::Series a = series_of(e.a, columns, std::nullopt, e.name, cache);
    const engine::Series b = series_of(e.b, columns, std::nullopt, e.name, cache);
    // Before the members are drawn: a counting error's are drawn on both series' ages.
    const std::size_t n = a.t.size() + b.t.size();
    check_memory(e.name, n, boot, 2);
    // A file's ensemble has its own number of depths and members. Drawn ones are sized by the
    // points of both series together: with 300 and 200 points, n is 500 for each of model.members
    // members.
    check_members_memory(e.name, n, model.file ? model.file->depth.size() : n,
                         model.file ? static_cast<int>(model.file->members.size()) : model.members,
                         boot, 2);
    const ages::AgeEnsemble ens = event_ensemble(model, a, b, e, columns);
    pooled = events::analyse_pair_ensemble(a, b, ens, request, boot);
    // The analysis on the median age scale is moved out to the caller, so it has to be read from
    // the returned value afterwards and no longer from pooled->median.
    return std::move(pooled->median);
  }
  // Without an age model the window cuts the data themselves, and the request's interval stays as
  // the event was built with it.
  const engine::Series a = series_of(e.a, columns, e.range, e.name, cache);
  const engine::Series b = series_of(e.b, columns, e.range, e.name, cache);
  check_memory(e.name, a.t.size() + b.t.size(), boot, 2);
  // The two estimates are added because one clock runs over both series' searches.
  const double estimate = announce_search(err, a.path, engine::search_size(a, e.request), boot) +
                          announce_search(err, b.path, engine::search_size(b, e.request), boot);
  SearchClock clock(err, e.name, estimate, err_is_terminal);
  // The first progress report stops the clock, so that the two don't draw on the same terminal
  // line. The old callback is copied into draw before boot.progress is overwritten. The lambda
  // holds clock by reference and may only be called while this function runs; boot is a copy, so
  // the caller's request is not affected.
  if (boot.progress)
    boot.progress = [&clock, draw = boot.progress](int done, int total) {
      clock.stop();
      draw(done, total);
    };
  Analysed r = events::analyse_pair(a, b, e.request, boot);
  // Needed when no progress was reported, as without a bootstrap. After a bootstrap it is a
  // repeated call, as stop() already ran on each report.
  clock.stop();
  return r;
}

// Two decimals for the text summary, so 7.496 prints as 7.50. Infinities print as nan too, not
// just missing values.
std::string fixed(double v) {
  if (!std::isfinite(v)) return "nan";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The label is printed as given: callers pad it to the eight characters of "midpoint" so that the
// three lines align.
void write_lag_line(std::ostream& out, const char* what, const events::Lag& l) {
  out << "  " << what << "  estimate " << fixed(l.estimate) << "  median " << fixed(l.median)
      << "  90 % [" << fixed(l.p5) << ", " << fixed(l.p95) << "]  95 % [" << fixed(l.p2_5)
      << ", " << fixed(l.p97_5) << "]  P(lag < 0) " << fixed(l.p_negative) << '\n';
}

// "B's onset precedes A's by 7.50" (onset: t1, end: t2, midpoint), by the estimate.
void write_wording(std::ostream& out, const char* part, const events::Lag& l, bool ages) {
  // The direction depends on whether the times are ages, since a larger age is earlier while a
  // larger time is later. The answer is "a", "b" or "neither".
  const std::string who = results::precedes(l.estimate, ages);
  if (who == "neither") {
    out << "  A's and B's " << part << " coincide\n";
    return;
  }
  // The order of the names already carries the direction, so the sign is dropped: an estimate of
  // -7.5 ends in "by 7.50".
  out << "  " << (who == "b" ? "B" : "A") << "'s " << part << " precedes "
      << (who == "b" ? "A" : "B") << "'s by " << fixed(std::fabs(l.estimate)) << '\n';
}

// Prints r.lags as they stand, so run_lag has to call it before it replaces them with the pooled
// lags. The t1 and t2 of each series come from the fits, not from the resamples.
void write_event_summary(std::ostream& out, const Event& e, const Analysed& r, bool ages) {
  out << e.name << ": A " << e.a << " (" << r.a.fit.nreg << " points), B " << e.b << " ("
      << r.b.fit.nreg << " points)\n";
  out << "  t1: A " << fixed(r.a.fit.fitres.t1) << ", B " << fixed(r.b.fit.fitres.t1)
      << "   t2: A " << fixed(r.a.fit.fitres.t2) << ", B " << fixed(r.b.fit.fitres.t2) << '\n';
  // The two intervals share one line and one method name, so the line is left out unless both
  // series have theirs.
  if (r.a.intervals && r.b.intervals) {
    const ParameterInterval &ia = r.a.intervals->level95.t1, &ib = r.b.intervals->level95.t1;
    const BoundReasons &wa = r.a.intervals->unbounded95.t1, &wb = r.b.intervals->unbounded95.t1;
    // A nonzero reason means that this side has no bound, and the word for it is printed instead
    // of the number. Each side is judged alone, so an interval may be open at one end.
    const auto bound = [](double v, unsigned why) { return why ? kUnbounded : fixed(v); };
    out << "  calibrated 95 % intervals of t1 (" << r.a.intervals->method << "): A ["
        << bound(ia.lower, wa.lower) << ", " << bound(ia.upper, wa.upper) << "], B ["
        << bound(ib.lower, wb.lower) << ", " << bound(ib.upper, wb.upper) << "]\n";
  }
  // A's bootstrap stands for both, as both series are analysed with the same request. Joint
  // resampling has one block length; independent resampling prints B's beside A's.
  if (r.a.bootstrap) {
    out << "  resampling "
        << (r.joint ? "joint (the same blocks in both, l = " : "independent (l = ")
        << r.a.bootstrap->l << (r.joint ? "" : " and " + std::to_string(r.b.bootstrap->l))
        << ", B = " << r.a.bootstrap->B << ")\n";
  } else {
    out << "  resampling none (--bootstrap 0)\n";
  }
  // Posterior lags are not percentiles of resamples, so their heading gives what they rest on
  // instead: the two fixed taus, the cross-correlation of the noise and the share of the spread
  // kept for t1, t2 and the midpoint.
  if (!r.lags.posterior) {
    out << "  lags B - A (bootstrap percentiles):\n";
  } else {
    out << "  lags B - A (" << r.lags.method << ": the two posteriors with tau fixed at "
        << fixed(r.lags.tau_a) << " and " << fixed(r.lags.tau_b)
        << ", their noise cross-correlation " << fixed(r.lags.cross_correlation)
        << ", spread kept " << fixed(r.lags.scale_t1) << ", " << fixed(r.lags.scale_t2) << ", "
        << fixed(r.lags.scale_midpoint) << "):\n";
  }
  write_lag_line(out, "t1      ", r.lags.t1);
  write_lag_line(out, "t2      ", r.lags.t2);
  write_lag_line(out, "midpoint", r.lags.midpoint);
  write_wording(out, "onset", r.lags.t1, ages);
}

// The rows of --estimates for one event: k from 1, the resampled lags in resample order.
void write_estimate_rows(std::ostream& file, const std::string& name,
                         const events::EventLags& l) {
  const std::string field = csv_field(name);
  // The length of d_t1 sets the number of rows, so d_t2 and d_midpoint must have at least as many
  // values. Empty lags write no row.
  for (std::size_t k = 0; k < l.d_t1.size(); ++k)
    file << field << ',' << k + 1 << ',' << shortest(l.d_t1[k]) << ',' << shortest(l.d_t2[k])
         << ',' << shortest(l.d_midpoint[k]) << '\n';
}

// The heading of the combined lines: what the rule computes.
std::string rule_heading(events::CombineRule rule, const events::CombinedLags& c) {
  // The wording depends on both the rule and the kind of lags: with posterior lags the same rule
  // is computed from distributions, without it from resamples matched by their index k.
  if (c.posterior) {
    // The mean leaves the switch for the return below it, so the function has a value on every
    // path. A new rule needs its text in both switches, or it would be announced as the mean.
    switch (rule) {
      case events::CombineRule::product:
        return "the product of the events' posterior lag densities B - A (Gaussian kernels, "
               "weighted Silverman's bandwidths, " +
               std::to_string(events::kProductGridPoints) +
               " grid points)\n  this rule assumes that every event measures one common lag";
      case events::CombineRule::median:
        return "the median of the events' posterior median lags B - A (its interval from " +
               std::to_string(events::kMedianDraws) + " draws of one lag per event)";
      case events::CombineRule::mean: break;
    }
    return "the mean lag B - A, the exact distribution of the mean of one posterior lag per "
           "event (grid steps " + fixed(c.step_t1) + ", " + fixed(c.step_t2) + ", " +
           fixed(c.step_midpoint) + ")";
  }
  switch (rule) {
    case events::CombineRule::product:
      return "the product of the events' lag densities B - A (Gaussian kernels, Silverman's "
             "bandwidths, " + std::to_string(events::kProductGridPoints) + " grid points)\n"
             "  this rule assumes that every event measures one common lag";
    case events::CombineRule::median:
      return "the median of the events' median lags B - A (its k-th resample the median of the "
             "events' k-th)";
    case events::CombineRule::mean: break;
  }
  return "the mean lag B - A (its k-th resample the mean of the events' k-th)";
}

// The files brelvan lag writes, as messages name them.
std::vector<FileUse> lag_outputs(const Settings& s) {
  // Options that were not given are left out. The list is compared with the inputs twice in
  // run_lag: with those of the command line, and later with the series a pairs table names.
  std::vector<FileUse> outputs;
  if (!s.json.empty()) outputs.push_back({"--json " + s.json, s.json});
  if (!s.estimates.empty()) outputs.push_back({"--estimates " + s.estimates, s.estimates});
  if (!s.plot.empty()) outputs.push_back({"--plot " + s.plot, s.plot});
  return outputs;
}

const char* const kDescription =
    "Fits the ramp to two series A and B, once or in every window or pair of a table, and\n"
    "reports the lags B minus A of t1, t2 and the midpoint with their bootstrap distribution:\n"
    "the estimate, the median, the 90 and 95 % intervals and the probability of a negative lag.\n"
    "Every option of brelvan fit for the fit and the bootstrap applies to both series.";

// Shown below the options by --help. It spells out rules that the code carries out, such as the
// exit status and the need for a bootstrap, so a change to those has to be made here as well.
const char* const kFooter =
    "\nResampling: when A and B have exactly the same times in a fit, both are resampled with\n"
    "the same blocks (the same seed and one block length, the longer of the two suggested), so\n"
    "that noise the two share is kept; otherwise B's generator starts 2^30 steps after A's.\n"
    "\n"
    "Tables: --windows FILE has the columns name,from,to and optionally t1_from,t1_to,t2_from,\n"
    "t2_to,sd (an empty cell: the option's value); --pairs FILE has name,a,b (paths relative to\n"
    "the folder of FILE) and optionally the same columns. With several events the mean lag over\n"
    "them follows (its k-th resample the mean of the events' k-th), with the median of the\n"
    "events' lags.\n"
    "\n"
    "Combining (--combine): mean, the mean over events (its k-th resample the mean of the\n"
    "events' k-th); product, the normalised product of the events' lag densities (Gaussian\n"
    "kernel density estimates of the resampled lags, Silverman's bandwidths, one grid), which\n"
    "assumes that every event measures one common lag; median, the median of the events' median\n"
    "lags (its k-th resample the median of the events' k-th).\n"
    "\n"
    "Posterior (--estimator posterior): both series are fitted with the exact posterior of t1\n"
    "and t2 on the search grid. For the lags each posterior is formed again with tau fixed at\n"
    "the series' restricted-likelihood estimate, the lags are the exact distributions of B\n"
    "minus A (t1, t2 and the midpoint), and each is narrowed about its median by the share of\n"
    "its variance that the noise the two series share cancels (their residuals'\n"
    "cross-correlation); the estimate is the median. No bootstrap is needed (--bootstrap 0).\n"
    "Combined: mean, the exact distribution of the mean of one lag per event; product, the\n"
    "product of the events' kernel densities of their distributions; median, the median of the\n"
    "events' medians with its interval from a seeded Monte Carlo of one lag per event.\n"
    "\n"
    "Age model (--ages FILE, or --age-error / --age-error-mce COLUMN with --members M): A and\n"
    "B are on depth of one core (or on its counted ages); on every member both are fitted and\n"
    "resampled with its share of the resamples, and each lag gets three intervals: fit (the\n"
    "median age scale's), ages (the members' lags) and total (members and resamples pooled).\n"
    "Windows are then in age.\n"
    "\n"
    "Exit status: 0 when every event was analysed, 2 for a bad option or when an event failed.\n";

}  // namespace

// Works in stages that return 2 at the first failure: options, event list, age model, output
// files. Once the analyses have started, a failing event only clears all_ok, and finish_command
// settles the exit status at the end.
int run_lag(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, int default_threads) {
  const NumericWarningsTo numeric(err);  // standard output may hold the JSON Lines
  Words w;
  std::string pairs;
  bool ages = false;
  std::string rule_word = "mean";
  CLI::App app(kDescription, "brelvan lag");
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  app.add_option("SERIES", w.series, "The two series A and B (not with --pairs)")->type_name("A B");
  add_analysis_options(app, w);
  app.add_option("--windows", w.windows,
                 "Cut A and B to every window of FILE (CSV: name,from,to[,t1_from,t1_to,t2_from,"
                 "t2_to,sd])")
      ->type_name("FILE");
  app.add_option("--pairs", pairs,
                 "Events of pre-cut files (CSV: name,a,b[,from,to,t1_from,t1_to,t2_from,t2_to,sd])")
      ->type_name("FILE");
  app.add_flag("--age", ages, "The times are ages (larger is older): changes the wording only");
  add_age_options(app, w, true);
  app.add_flag("-q,--quiet", w.quiet,
               "No reader notes on standard error (a header skipped, lines without a value, ...); "
               "they stay among the JSON's warnings");
  app.add_option("--json", w.json, "Write JSON Lines to FILE, - for standard output")
      ->type_name("FILE|-");
  app.add_option("--estimator", w.estimator,
                 "lsq (default): the lags of the least-squares fits and their bootstrap; "
                 "posterior: the difference of the two fits' exact posteriors, tau fixed, shared noise "
                 "taken out")
      ->type_name("lsq|posterior");
  app.add_option("--combine", rule_word,
                 "How several events are combined: mean, product or median (default mean)")
      ->type_name("RULE");
  app.add_option("--estimates", w.estimates,
                 "Write the resampled lags as CSV (event,k,t1,t2,midpoint) to FILE")
      ->type_name("FILE");
  app.add_option("--plot", w.plot,
                 "Draw the t1 lags with their 90 % intervals through gnuplot into FILE (.png, "
                 ".svg or .pdf)")
      ->type_name("FILE");
  add_figure_options(app, w, false);
  app.add_option("--names", w.names,
                 "The names of the proxies A and B in the figure (default: what tells their "
                 "file names apart, such as Na and Ca)")
      ->type_name("A,B");
  app.add_option("--unit", w.unit, "The unit of the times, for the figure's axis (e.g. yr)")
      ->type_name("TEXT");

  Settings settings;
  events::CombineRule rule = events::CombineRule::mean;
  try {
    parse_options(app, args);
    settings = settle(w, default_threads);
    // Counted here and not by the parser, because the right number depends on --pairs: two series
    // without it, none with it.
    if (pairs.empty() && settings.series.size() != 2)
      bad_option("SERIES", "two series A and B are needed, " +
                               std::to_string(settings.series.size()) + " were given");
    if (!pairs.empty() && !settings.series.empty())
      bad_option("--pairs", "the table names the series: no A and B beside it");
    if (!pairs.empty() && !settings.windows.empty())
      bad_option("--pairs", "the pairs table holds the windows: --windows cannot be added");
    // Least-squares lags get their distribution from the resamples alone. The posterior gives
    // exact distributions, so only there may the bootstrap be 0.
    if (settings.boot.B == 0 && settings.fit.estimator != engine::Estimator::posterior)
      bad_option("--bootstrap", "the lags need a bootstrap: 2 or more");
    // Reached with B at 0 only for the posterior, whose lags are complete without resamples but
    // leave no rows for this file.
    if (settings.boot.B == 0 && !settings.estimates.empty())
      bad_option("--estimates", "the resampled lags need a bootstrap: 2 or more");
    // Gives the name of the age option in use, for the messages, or null when there is none.
    if (const char* option = age_model_option(settings)) {
      if (settings.fit.estimator == engine::Estimator::posterior)
        bad_option(option, "the members' lags are pooled from the resamples of the "
                           "least-squares fits: it needs --estimator lsq");
      check_resamples_per_member(settings);
    }
    // Sets rule when the word is known, and returns false when it isn't.
    if (!events::rule_of_name(rule_word, rule))
      bad_option("--combine", "'" + rule_word + "' is none of mean, product and median");
    // The result is dropped: the call is there to refuse an unusable file ending before any work
    // is done. The FatalError handler below reports it under --plot.
    if (!settings.plot.empty()) figure_format(settings.plot);
    check_resources(settings, 2);
    check_file_target("--json", settings.json);
    check_file_target("--estimates", settings.estimates);
    check_file_target("--plot", settings.plot);
    std::vector<FileUse> inputs;
    for (std::size_t k = 0; k < settings.series.size(); ++k)
      inputs.push_back({std::string("the series ") + (k == 0 ? "A " : "B ") + settings.series[k],
                        settings.series[k]});
    if (!settings.windows.empty())
      inputs.push_back({"the windows table " + settings.windows, settings.windows});
    if (!pairs.empty()) inputs.push_back({"the pairs table " + pairs, pairs});
    if (!settings.age_model.empty())
      inputs.push_back({"the age model " + settings.age_model, settings.age_model});
    // An output that is also an input would overwrite the data. Series named inside a pairs table
    // are not known yet and get the same check once the table is read.
    refuse_shared_files(inputs, lag_outputs(settings));
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError in CLI11, so its handler has to stay first; otherwise
    // asking for help would be reported as an error with status 2.
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "brelvan lag: " << e.what() << "\nRun 'brelvan lag --help' for the options.\n";
    return 2;
  } catch (const OptionError& e) {
    err << "brelvan lag: " << e.message << "\n";
    return 2;
  } catch (const FatalError& e) {
    err << "brelvan lag: --plot: " << e.what() << "\n";
    return 2;
  }

  std::vector<Event> list;
  std::vector<FileUse> pair_inputs;
  try {
    if (!pairs.empty() || !settings.windows.empty()) {
      const bool by_pairs = !pairs.empty();
      for (const events::WindowChoice& row : events::read_window_table(
               by_pairs ? pairs : settings.windows,
               by_pairs ? events::TableKind::pairs : events::TableKind::windows)) {
        Event e;
        e.name = row.name;
        // A pairs table names the series in each row, while a windows table applies its rows to
        // the one pair from the command line.
        e.a = by_pairs ? row.a : settings.series[0];
        e.b = by_pairs ? row.b : settings.series[1];
        e.range = row.range;
        e.request = events::window_request(settings.fit, row);
        // A row without a range of its own falls back to the interval given on the command line.
        if (!row.range) e.request.interval = settings.fit.interval;
        list.push_back(std::move(e));
        if (by_pairs) {
          // Names the row and its line in the table, so that a clash with an output can be traced
          // to where the path was written.
          const std::string where = " of the pair '" + row.name + "' (" + pairs + ", line " +
                                    std::to_string(row.line) + ")";
          pair_inputs.push_back({"the series a " + row.a + where, row.a});
          pair_inputs.push_back({"the series b " + row.b + where, row.b});
        }
      }
      // Before any series is read: the series the pairs name are inputs too.
      refuse_shared_files(pair_inputs, lag_outputs(settings));
    } else {
      Event e;
      // B comes first, as in the lag itself: A in na.csv and B in ca.csv give "ca - na".
      e.name = fs::path(settings.series[1]).stem().string() + " - " +
               fs::path(settings.series[0]).stem().string();
      e.a = settings.series[0];
      e.b = settings.series[1];
      e.request = settings.fit;
      list.push_back(std::move(e));
    }
  } catch (const OptionError& e) {
    err << "brelvan lag: " << e.message << '\n';
    return 2;
  } catch (const FatalError& e) {
    err << "brelvan: " << e.what() << '\n';
    return 2;
  }

  AgeModel model;
  model.column = settings.age_error;
  model.mce = settings.age_error_mce;
  model.members = settings.members;
  // The bootstrap's seed also draws the members, so one seed repeats the whole run.
  model.seed = settings.boot.seed;
  if (!settings.age_model.empty()) {
    try {
      model.file = ages::read_age_ensemble(settings.age_model);
    } catch (const FatalError& e) {
      err << "brelvan lag: --ages: " << e.what() << '\n';
      return 2;
    }
    // Members left out are only reported; the run goes on with those that remain.
    if (model.file->not_monotonic + model.file->incomplete > 0)
      err << "brelvan: " << settings.age_model << ": " << model.file->not_monotonic
          << " members left out as not monotonic in depth, " << model.file->incomplete
          << " with missing ages; " << model.file->members.size() << " used\n";
  }

  JsonLines json(out, settings.json);
  try {
    json.open();
  } catch (const FatalError& e) {
    err << "brelvan lag: --json: " << e.what() << '\n';
    return 2;
  }
  // Made before any analysis, like the JSON file, so that a path that cannot be written is told
  // at once.
  std::optional<Output> estimates;
  try {
    if (!settings.estimates.empty()) {
      estimates.emplace(settings.estimates);
      estimates->stream() << "event,k,t1,t2,midpoint\n";
    }
  } catch (const FatalError& e) {
    err << "brelvan lag: --estimates: " << e.what() << '\n';
    return 2;
  }

  bool all_ok = true;
  // Lives across the events, so a series cut to ten windows is read once.
  std::map<std::string, engine::Series> cache;
  std::set<std::string> noted;  // the files whose notes were told
  // Holds the successful events only, unlike fig.events, which keeps a row for the failed ones
  // too.
  std::vector<events::EventLags> done;
  LagFigure fig;
  for (const Event& e : list) {
    try {
      // Each event starts from a fresh copy, because show_progress ties the request to this
      // event's name.
      engine::BootstrapRequest boot = settings.boot;
      show_progress(boot, err, err_is_terminal, e.name, ProgressEnd::by_caller);
      std::optional<events::EnsembleLags> pooled;
      Analysed r = analyse_event(e, settings.columns, boot, cache, err, err_is_terminal, model,
                                 pooled);
      if (err_is_terminal) err << '\n';  // the line of both series' bootstraps ends here
      for (const auto& [res, file] : {std::pair{&r.a, &e.a}, std::pair{&r.b, &e.b}}) {
        // The reader's notes open the warnings: one line per file (whatever the windows cut
        // from it), the first time it is read.
        const std::size_t notes = res->series.notes.size();
        if (notes > 0 && !settings.quiet && noted.insert(*file).second) {
          err << "brelvan: " << *file << ": ";
          for (std::size_t k = 0; k < notes; ++k) err << (k > 0 ? "; " : "") << res->warnings[k];
          err << '\n';
        }
        // Warnings after the reader's notes belong to this analysis, so they are told for each
        // event and --quiet doesn't silence them. Starting at notes skips the notes whether or not
        // they were printed above.
        for (std::size_t k = notes; k < res->warnings.size(); ++k)
          err << "brelvan: " << res->series.path << ": " << res->warnings[k] << '\n';
      }
      // With --json - the standard output belongs to the JSON Lines, and the text summary would
      // break them.
      if (!json.to_out()) {
        // Tests for earlier successes, not the event's position, so a failed first event doesn't
        // leave a blank line at the top.
        if (!done.empty()) out << '\n';
        write_event_summary(out, e, r, ages);
        if (pooled) write_lag_age_summary(out, *pooled, model.source());
      }
      // Built before r.lags is replaced below, so the event's main lags are those of the median
      // age scale; the age model's intervals are added to the object beside them.
      results::Json object = results::lag_event_json(e.name, r, e.a, e.b, ages);
      LagRow drawn{e.name, r.lags.t1.estimate, r.lags.t1.p5, r.lags.t1.p95};
      if (pooled) {
        results::add_lag_age_models(object, *pooled, model.file ? model.file->path : "");
        if (!model.file)
          object["age_model"]["age_error"] = {
              {"column", model.column},
              {"read_as", model.mce ? "maximum counting error (2 sigma)" : "1 sigma"},
              {"members_drawn", model.members}};
        // From here on the pooled lags stand for the event: the estimates file, the figure's outer
        // interval and the combination all use them. Moving this up would change the summary and
        // the JSON object.
        r.lags = events::pooled_lags(*pooled);
        // The median age scale's own interval shaded inside the pooled one.
        drawn.fit_lower = drawn.lower, drawn.fit_upper = drawn.upper;
        drawn.lower = r.lags.t1.p5, drawn.upper = r.lags.t1.p95;
        fig.interval_name = "90 % total, with the age model";
        fig.fit_name = "90 % fit, median age scale";
      }
      json.write(object);
      if (estimates) write_estimate_rows(estimates->stream(), e.name, r.lags);
      fig.events.push_back(drawn);
      // Moves the lags away, so it has to follow the last use of r.lags.
      done.push_back(std::move(r.lags));
    } catch (const std::bad_alloc&) {
      // bad_alloc is a std::exception, so this handler has to come before the general one. Like
      // the other two it leaves an error object in the JSON and a row of NAN that keeps the
      // event's place in the figure.
      all_ok = false;
      err << "brelvan: " << e.name << ": not enough memory for this analysis\n";
      json.write(results::lag_error_json(e.name, "not enough memory for this analysis"));
      fig.events.push_back(LagRow{e.name, NAN, NAN, NAN});
    } catch (const FatalError& ex) {
      all_ok = false;
      err << "brelvan: " << ex.what() << '\n';
      json.write(results::lag_error_json(e.name, ex.what()));
      fig.events.push_back(LagRow{e.name, NAN, NAN, NAN});
    } catch (const std::exception& ex) {
      // A fault of the program, not of the input: this event fails, the others go on.
      all_ok = false;
      const std::string why = std::string("stopped by an unexpected failure: ") + ex.what();
      err << "brelvan: " << e.name << ": " << why << '\n';
      json.write(results::lag_error_json(e.name, why));
      fig.events.push_back(LagRow{e.name, NAN, NAN, NAN});
    }
  }

  // Depends on the number of events listed, not on how many succeeded. Of three events with one
  // failing, two sets of lags are combined; if all fail, nothing is.
  if (list.size() > 1 && !done.empty()) {
    const events::CombinedLags c = events::combine(done, rule, settings.boot.seed);
    if (!json.to_out()) {
      out << "\ncombined over " << c.events << " of " << list.size()
          << " events: " << rule_heading(rule, c) << '\n';
      write_lag_line(out, "t1      ", c.t1);
      write_lag_line(out, "t2      ", c.t2);
      write_lag_line(out, "midpoint", c.midpoint);
      write_wording(out, "onset", c.t1, ages);
      out << "  median of the events' lags: t1 " << fixed(c.median_t1) << ", t2 "
          << fixed(c.median_t2) << ", midpoint " << fixed(c.median_midpoint) << '\n';
    }
    json.write(results::lag_combined_json(c, ages));
    fig.combined = LagRow{std::string(events::rule_name(rule)) + " of " + std::to_string(c.events), c.t1.estimate, c.t1.p5, c.t1.p95};
  }
  // The figure is drawn before the commits, so an error while drawing leaves both the JSON and the
  // estimates uncommitted.
  return finish_command(out, err, all_ok, [&] {
    if (!settings.plot.empty()) {
      const FigureChoices& look = settings.figure;
      std::vector<std::pair<std::string, std::string>> files;
      for (const Event& e : list) files.emplace_back(e.a, e.b);
      auto [a, b] = events::proxy_names(files);
      // The two names are replaced together, since --names gives both.
      if (!look.name_a.empty()) a = look.name_a, b = look.name_b;
      // A title that was given is used even when it is empty. The default for B "Ca", A "Na" and
      // the table events/list.csv is "Ca minus Na, list.csv".
      fig.title = look.title.value_or(
          pairs.empty() ? b + " minus " + a
                        : b + " minus " + a + ", " + fs::path(pairs).filename().string());
      // Here an empty label does mean the default. With the unit yr it ends in "(ages, yr)" under
      // --age and in "(yr)" without it; with neither, nothing is added in brackets.
      fig.xlabel = look.xlabel.empty()
                       ? "lag of t₁, " + b + " minus " + a +
                             (ages ? " (ages" + (look.unit.empty() ? "" : ", " + look.unit) + ")"
                                   : look.unit.empty() ? "" : " (" + look.unit + ")")
                       : look.xlabel;
      fig.size = look.size;
      render_lag_figure(fig, settings.plot, Plotter::from_environment().command);
    }
    json.commit();
    if (estimates) estimates->commit();
  });
}

}  // namespace brelvan::script
