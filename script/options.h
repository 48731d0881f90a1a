// The options `brelvan fit` and `brelvan lag` share: the fit, the noise, the bootstrap, the
// columns of the series tables and the windows, as CLI11 collects them and as they are checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine/engine.h"
#include "plot/layout.h"
#include "series/table.h"

namespace brelvan::script {

// A bad option or value: the message names the option.
struct OptionError {
  std::string message;
};
[[noreturn]] void bad_option(const std::string& option, const std::string& why);

// The raw words of the options, as CLI11 collects them.
struct Words {
  std::vector<std::string> series, interval, sd_ramp, t1, t2;
  std::string sd = "auto", bootstrap = "1000", block, seed, threads, json, estimates, out, plot;
  std::string intervals = "auto", columns, windows, table;
  std::string noise_model = "auto";  // --noise-model
  std::string estimator = "lsq", posterior;  // brelvan fit's --estimator and --posterior
  std::string spectrum, spectrum_plot;        // brelvan fit's --spectrum and --spectrum-plot
  std::vector<std::string> missing;           // --missing, each occurrence one value
  bool ages = false;                          // --age: larger times are older
  bool quiet = false;                         // --quiet: no reader notes
  std::string age_model;                     // brelvan fit's --ages
  std::string age_error, age_error_mce, members;  // brelvan fit's counting error
  std::string xlabel, ylabel, title, size, bands = "calibrated", names, unit;  // the figures'
  bool title_given = false;  // --title '' asks for no title
  bool reverse_x = false;    // --reverse-x: the time axis from large to small
};

// Which intervals a figure shades: the calibrated ones, the bootstrap's percentiles, or both
// (the bootstrap's as a second, hatched shade, with the envelope of the bootstrap ramps).
enum class Bands { calibrated, bootstrap, both };

// The words of a figure: empty labels and title take the figure's defaults.
struct FigureChoices {
  std::string xlabel, ylabel;
  std::optional<std::string> title;  // none given: the file's base name
  FigureSize size;
  Bands bands = Bands::calibrated;
  bool reverse_x = false;            // the time axis from large to small (the younger end right)
  std::string name_a, name_b, unit;  // brelvan lag: the two proxies (empty: from the files)
};

struct Settings {
  engine::FitRequest fit;
  engine::BootstrapRequest boot;
  TableOptions columns;
  std::vector<std::string> series;
  std::string json, estimates, out, plot, windows, table;
  std::string posterior;  // --posterior FILE (the grid; the marginals in FILE-marginals.EXT)
  std::string spectrum, spectrum_plot;  // --spectrum FILE (CSV), --spectrum-plot FILE (figure)
  bool ages = false, quiet = false;
  std::string age_model;  // --ages FILE: the series is on depth, FILE its age ensemble
  // --age-error COLUMN (1 sigma) or --age-error-mce COLUMN (2 sigma, halved): the series' column
  // of age errors, and --members M scales drawn from it.
  std::string age_error;
  bool age_error_mce = false;
  int members = 1000;
  FigureChoices figure;
};

// Adds the options of the fit and the bootstrap (--interval, --sd, --sd-ramp, --t1, --t2,
// --bootstrap/-B, --block, --seed, --threads/-j, --columns, --missing, --intervals,
// --noise-model) to app, collected into w.
void add_analysis_options(CLI::App& app, Words& w);

// Adds the age model's options (--ages, --age-error, --age-error-mce, --members) to app,
// collected into w; `lag` for brelvan lag's help (two series of one core), else brelvan fit's.
void add_age_options(CLI::App& app, Words& w, bool lag);

// Adds the options every figure takes (--xlabel, --title, --size) to app, and --ylabel,
// --bands and --reverse-x where the figure has a value axis over time and shades intervals
// (brelvan fit's), collected into w.
void add_figure_options(CLI::App& app, Words& w, bool value_axis);

// Checks the words of add_analysis_options (and estimator; json, plot, windows, table and
// posterior as given) and turns them into requests; throws OptionError naming the option.
Settings settle(const Words& w, int default_threads);

// The option that asked for an age model ("--ages", "--age-error-mce" or "--age-error"), or
// nullptr when there is none.
const char* age_model_option(const Settings& s);

// Refuses (OptionError naming --bootstrap) fewer resamples than the members drawn from a column
// of age errors: each member needs at least one.
void check_resamples_per_member(const Settings& s);

// Parses args (the words after the command) into app. Beside CLI11's own errors, throws
// OptionError for an option given more than once (--missing excepted) and for an unknown
// option or a stray word, with the nearest option name as a suggestion when one is close.
// CLI::CallForHelp passes through.
void parse_options(CLI::App& app, const std::vector<std::string>& args);

// The one of names nearest to word by edit distance (insertions, deletions, substitutions and
// swaps of neighbours), when it is at most 2 and less than half of word's length; else empty.
std::string nearest_name(const std::string& word, const std::vector<std::string>& names);

// A number of a bounds option, as the series reader reads it (to float).
float real_value(const std::string& option, const std::string& text);

}  // namespace brelvan::script
