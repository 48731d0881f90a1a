/*
 * Takes the command line from raw words to checked requests in three steps. The add functions
 * register options on a CLI11 app that stores their text in a Words, parse_options fills it, and
 * settle converts the text into Settings. CLI11 keeps references into the Words, so it must
 * outlive the parsing. Values stay text until settle so that a refusal can quote what was typed;
 * refusals go through bad_option, which throws at the first problem found.
 */
#include "script/options.h"

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

#include "bootstrap/resample.h"
#include "console/freeform.h"
#include "regression/noise.h"

namespace brelvan::script {

// Does not return, so code after a failed check can rely on the value being good without a return
// or else of its own.
void bad_option(const std::string& option, const std::string& why) {
  throw OptionError{option + ": " + why};
}

// Refuses NaN because each ordering test with it is false: a NaN bound would slip past the lower >
// upper check in bounds_value. Infinity is not refused here; a caller that needs a finite value
// checks for it.
float real_value(const std::string& option, const std::string& text) {
  float v = 0.0f;
  if (!parse_float(text, v) || std::isnan(v))
    bad_option(option, "'" + text + "' is not a number");
  return v;
}

namespace {

// The limits are long long but the result is an int, so highest must not exceed INT32_MAX. That
// value also stands for "no upper limit" in the message, which then reads "from 1 on" instead of
// quoting the number.
int whole_value(const std::string& option, const std::string& text, long long lowest,
                long long highest) {
  int v = 0;
  if (!parse_int(text, v) || v < lowest || v > highest)
    bad_option(option, "'" + text + "' is not a whole number from " + std::to_string(lowest) +
                           (highest == INT32_MAX ? " on" : " to " + std::to_string(highest)));
  return v;
}

// Needs two words in v, which expected(2) on the bounds options ensures. Equal bounds pass, since
// "--t1 5 5" is the way to fix t1 at 5.
engine::Bounds bounds_value(const std::string& option, const std::vector<std::string>& v) {
  const engine::Bounds b{real_value(option, v[0]), real_value(option, v[1])};
  if (b.lower > b.upper)
    bad_option(option, "the lower bound " + v[0] + " exceeds the upper bound " + v[1]);
  return b;
}

// Row i holds the distances from the first i characters of a to each prefix of b. A swap of
// neighbours costs 1: for "--sede" and "--seed" the last cell takes before[4] + 1 = 1, where
// substitutions alone would give 2.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  // Optimal string alignment: three rows of the table.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // The row for an empty a: reaching j characters of b takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // The swap undoes two characters of each word at once, so it builds on the row two back, not
      // on the last one.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // The two swaps rotate the rows without copying: before gets the last row, last the new one,
    // and row the oldest, which the next pass overwrites completely.
    before.swap(last);
    last.swap(row);
  }
  // The final row has just been rotated into last; for an empty a it is still the initial row,
  // giving b.size().
  return last[b.size()];
}

// The option a word of the command line names: "--name", "--name=value" or "-n".
const CLI::Option* option_of(const CLI::App& app, const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return nullptr;
  std::string name = word.substr(0, word.find('='));
  // A short option may have its value attached, so only the dash and the letter are looked up. A
  // negative number such as -999 is cut to "-9" by the same rule.
  if (name.size() > 2 && name[1] != '-') name = name.substr(0, 2);  // -B300
  return app.get_option_no_throw(name);
}

}  // namespace

// The distance starts at 3 and must be beaten strictly, so 2 is the largest accepted and the
// earlier of two equally near names wins: "--t3" is 1 from both "--t1" and "--t2" and gives
// whichever comes first. The dashes count towards the length, so a distance of 2 needs a word of
// at least 5 characters.
std::string nearest_name(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  std::size_t best_distance = 3;
  for (const std::string& n : names) {
    const std::size_t d = edit_distance(word, n);
    if (d < best_distance && 2 * d < word.size()) {
      best = n;
      best_distance = d;
    }
  }
  return best;
}

// Repeats are counted on the raw words before CLI11 sees them, so a repeated option is reported
// ahead of any parse error. Of CLI11's exceptions only ExtrasError is translated; the others reach
// the caller unchanged.
void parse_options(CLI::App& app, const std::vector<std::string>& args) {
  // Keyed by the option itself, not its spelling, so "-B 100 --bootstrap 200" counts as one option
  // given twice.
  std::map<const CLI::Option*, int> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Words after "--" are positional even if they start with a dash.
    if (args[i] == "--") break;
    const CLI::Option* o = option_of(app, args[i]);
    // Skips values and positional words as well as options that collect every occurrence, such as
    // --missing.
    if (o == nullptr || o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll) continue;
    if (++seen[o] == 2)
      bad_option(o->get_lnames().empty() ? o->get_name() : "--" + o->get_lnames().front(),
                 "given more than once: give it once");
  }
  // CLI11's vector overload takes the words last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ExtrasError&) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options())
      for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    for (const std::string& extra : app.remaining()) {
      // A dash before a digit is a stray negative number, not a misspelt option, and is left to
      // the report after the loop. The cast matters because isdigit is undefined for negative char
      // values.
      if (extra.size() > 1 && extra[0] == '-' && !std::isdigit(static_cast<unsigned char>(extra[1]))) {
        // Drops an attached value, so "--sede=7" is compared with the names as "--sede".
        const std::string word = extra.substr(0, extra.find('='));
        const std::string near = nearest_name(word, names);
        bad_option(word, near.empty() ? "no such option"
                                      : "no such option: did you mean " + near + "?");
      }
    }
    // Reached when no leftover looks like an option, so an unknown option is reported before a
    // stray word even if it was typed later.
    const std::vector<std::string> rest = app.remaining();
    bad_option(rest.empty() ? "" : rest.front(), "a word that no option takes");
  }
}

void add_analysis_options(CLI::App& app, Words& w) {
  app.add_option("--interval", w.interval,
                 "The fit interval (default: the whole series); bounds beyond the series are "
                 "taken as its ends")
      ->expected(2)
      ->type_name("TL TR");
  // Kept so that --sd-ramp can exclude it: CLI11 then refuses the two together, and settle need
  // not check for the clash.
  auto* sd = app.add_option("--sd", w.sd,
                            "The noise standard deviation: a constant S, or auto (the default): "
                            "the constant that makes the weighted residuals' standard deviation "
                            "1, or a ramp from the two sides where their spread after t2 differs "
                            "from that before t1 at 1 %")
                 ->type_name("S|auto");
  app.add_option("--sd-ramp", w.sd_ramp,
                 "The standard deviation as a ramp: s1 up to t1s, s2 from t2s on, linear between")
      ->expected(4)
      ->type_name("T1S S1 T2S S2")
      ->excludes(sd);
  app.add_option("--t1", w.t1,
                 "The search range of t1 (default: the whole interval); clamped to the "
                 "interval, one value L L fixes t1")
      ->expected(2)
      ->type_name("L R");
  app.add_option("--t2", w.t2, "The search range of t2, as --t1")->expected(2)->type_name("L R");
  app.add_option("--columns", w.columns,
                 "The time and value columns of the series files, each a header name or a "
                 "1-based number (default: 1,2)")
      ->type_name("T,X");
  // One value per occurrence keeps the option from swallowing the series files that follow it. The
  // TakeAll policy gathers the repeats and is also what exempts the option from the repeat check
  // in parse_options.
  app.add_option("--missing", w.missing,
                 "A value that marks a missing measurement (such as -999): lines whose value "
                 "equals it are left out; repeat the option for several markers")
      ->type_name("VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // default_str changes the help text alone; the working default is the initial value in Words,
  // and the two must be kept equal. The same holds for --intervals and --noise-model.
  app.add_option("-B,--bootstrap", w.bootstrap, "Resamples of the block bootstrap, 0: none")
      ->type_name("B")
      ->default_str("1000");
  app.add_option("--block", w.block,
                 "Block length, 0 < L < points in the interval (default: suggested from the "
                 "residuals' persistence time tau)")
      ->type_name("L");
  app.add_option("--seed", w.seed, "Start of the random generator, 1 to 2147483646")
      ->type_name("N")
      ->default_str(std::to_string(static_cast<long long>(kBootstrapSeed)));
  app.add_option("-j,--threads", w.threads,
                 "Threads of the bootstrap; the results do not depend on it (default: "
                 "BRELVAN_THREADS or all hardware threads)")
      ->type_name("N");
  app.add_option("--intervals", w.intervals,
                 "Calibrated intervals beside the bootstrap's standard errors: auto (with a "
                 "bootstrap), fixed (one critical value per parameter: three to four times "
                 "cheaper, for very long series) or none")
      ->type_name("none|auto|fixed")
      ->default_str("auto");
  app.add_option("--noise-model", w.noise_model,
                 "The noise of the calibrated intervals' simulated world: auto (chosen by BIC, "
                 "the power law unless another model is better by 2), ar1, power-law (long "
                 "memory) or oscillator (quasi-periodic)")
      ->type_name("auto|ar1|power-law|oscillator")
      ->default_str("auto");
}

// lag selects the help text; the option names and the words they fill are the same for both
// commands.
void add_age_options(CLI::App& app, Words& w, bool lag) {
  app.add_option("--ages", w.age_model,
                 lag ? "A and B are on depth (their time columns depths of one core) and FILE their "
                       "age model: a CSV with a header, depth then one member's ages per column; on "
                       "every member both are fitted with its share of the --bootstrap resamples, "
                       "and the lags get three intervals: fit (the median age scale's), ages (the "
                       "members' lags) and total (pooled)"
                     : "The SERIES is on depth (its time column a depth) and FILE its age model: a "
                       "CSV with a header, depth then one member's ages per column; every member "
                       "is fitted with its share of the --bootstrap resamples, and t1, t2, duration "
                       "and midpoint get three 95 % intervals: fit (the median age scale's), ages "
                       "(the members' spread) and total (pooled)")
      ->type_name("FILE");
  app.add_option("--age-error", w.age_error,
                 lag ? "A and B are on one counted age scale and COLUMN (a header name or 1-based "
                       "number) of each its 1-sigma age error: --members scales are drawn on the "
                       "ages of both and analysed as with --ages"
                     : "The SERIES is on a counted age scale and COLUMN (a header name or 1-based "
                       "number) its 1-sigma age error: --members scales are drawn from a random "
                       "walk in depth whose variance grows as the column says, and analysed as "
                       "with --ages")
      ->type_name("COLUMN");
  app.add_option("--age-error-mce", w.age_error_mce,
                 "As --age-error, COLUMN a maximum counting error, read as 2 sigma")
      ->type_name("COLUMN");
  // The 1000 in the help repeats the initial value of Settings::members, which applies when the
  // option is absent.
  app.add_option("--members", w.members,
                 "With --age-error or --age-error-mce: the age scales drawn (1000)")
      ->type_name("M");
}

// settle has refused a file together with a column by now, so the order of the tests hides no
// second choice. The counting error flag is looked at once a column is known to be set.
const char* age_model_option(const Settings& s) {
  if (!s.age_model.empty()) return "--ages";
  if (s.age_error.empty()) return nullptr;
  return s.age_error_mce ? "--age-error-mce" : "--age-error";
}

// Not called by settle, so a command that draws members must call it afterwards. Having no
// bootstrap is refused too: with the default 1000 members, -B 0 and -B 999 fail and -B 1000
// passes. Ensembles from an --ages file are not covered, as their number of members is not in the
// settings.
void check_resamples_per_member(const Settings& s) {
  if (!s.age_error.empty() && s.boot.B < s.members)
    bad_option("--bootstrap", std::to_string(s.boot.B) + " resamples are fewer than the " +
                                  std::to_string(s.members) +
                                  " members (--members): at least one each is needed");
}

void add_figure_options(CLI::App& app, Words& w, bool value_axis) {
  app.add_option("--xlabel", w.xlabel,
                 value_axis ? "The figure's label of the time axis, with its unit (default: time)"
                            : "The figure's label of the lag axis (default: the lag of t1, B "
                              "minus A, named by --names, with --unit)")
      ->type_name("TEXT");
  if (value_axis)
    app.add_option("--ylabel", w.ylabel,
                   "The figure's label of the value axis, with its unit (default: value)")
        ->type_name("TEXT");
  // Goes through a function to record that the option was given, as an empty string alone could
  // not tell "--title ''" from no --title. The lambda holds a reference to w.
  app.add_option_function<std::string>(
         "--title",
         [&w](const std::string& v) {
           w.title = v;
           w.title_given = true;
         },
         value_axis ? "The figure's title (default: the series file's base name; '' for none)"
                    : "The figure's title (default: B minus A, named by --names, and the pairs "
                      "file's base name; '' for none)")
      ->type_name("TEXT");
  app.add_option("--size", w.size,
                 "The figure's printed size: column (8.5 cm wide, the default), page (17.8 cm) "
                 "or W,H in cm; its text is 8 pt at that size")
      ->type_name("column|page|W,H");
  // Where the option is not registered, the word keeps its initial "calibrated", which settle
  // accepts.
  if (value_axis)
    app.add_option("--bands", w.bands,
                   "The 95 % intervals of t1 and t2 shaded: calibrated (the default), bootstrap "
                   "(the percentiles, with the envelope of the bootstrap ramps) or both")
        ->type_name("calibrated|bootstrap|both");
  if (value_axis)
    app.add_flag("--reverse-x", w.reverse_x,
                 "The figures' time axis from large to small: ages with the younger end on the "
                 "right (alone or with --age)");
}

// An empty word means that the option was not given, and the request then keeps its own default.
// The checks run in the order below, so that order decides which of several bad words is reported.
Settings settle(const Words& w, int default_threads) {
  Settings s;
  s.series = w.series;
  if (!w.interval.empty()) s.fit.interval = bounds_value("--interval", w.interval);
  if (!w.t1.empty()) s.fit.t1 = bounds_value("--t1", w.t1);
  if (!w.t2.empty()) s.fit.t2 = bounds_value("--t2", w.t2);
  // Tested before --sd because w.sd is never empty: its default "auto" takes neither branch and
  // leaves the request's noise as it was.
  if (!w.sd_ramp.empty()) {
    Stdpar p;
    p.t1s = real_value("--sd-ramp", w.sd_ramp[0]);
    p.s1 = real_value("--sd-ramp", w.sd_ramp[1]);
    p.t2s = real_value("--sd-ramp", w.sd_ramp[2]);
    p.s2 = real_value("--sd-ramp", w.sd_ramp[3]);
    // The four numbers are judged together, since t1s <= t2s relates two of them.
    if (!acceptable_ramp(p))
      bad_option("--sd-ramp", "s1 and s2 must be positive and finite with finite weights "
                              "1/s^2, and t1s <= t2s");
    s.fit.noise.kind = engine::NoiseKind::ramp;
    s.fit.noise.ramp = p;
  } else if (w.sd != "auto") {
    const float sd = real_value("--sd", w.sd);
    // Being positive is not enough: a tiny deviation can have a weight 1/sd^2 too large to
    // represent.
    if (!acceptable_std(sd))
      bad_option("--sd", "'" + w.sd + "' is not a usable standard deviation (positive, finite, "
                                      "with a finite weight 1/sd^2), nor auto");
    s.fit.noise.kind = engine::NoiseKind::constant;
    s.fit.noise.sd = sd;
  }
  if (!w.columns.empty()) {
    // Needs exactly one comma with text on both sides: "age,d18O" splits at position 3 into "age"
    // and "d18O", while ",x", "x," and "1,2,3" are refused. A header name containing a comma
    // therefore has to be given by its number.
    const auto comma = w.columns.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == w.columns.size() ||
        w.columns.find(',', comma + 1) != std::string::npos)
      bad_option("--columns", "'" + w.columns +
                                  "' is not two columns T,X (names from the header or 1-based "
                                  "numbers)");
    s.columns.time_column = w.columns.substr(0, comma);
    s.columns.value_column = w.columns.substr(comma + 1);
  }
  for (const std::string& m : w.missing) {
    // Read as a double, unlike the bounds, and infinity is refused along with NaN.
    double v = 0.0;
    if (!parse_double(m, v) || !std::isfinite(v))
      bad_option("--missing", "'" + m + "' is not a finite number");
    s.columns.missing.push_back(v);
  }
  s.boot.B = whole_value("--bootstrap", w.bootstrap, 0, INT32_MAX);
  if (s.boot.B == 1)
    bad_option("--bootstrap", "1 resample gives no standard error: 0 (none) or 2 on");
  // Checks just the lower limit, because the number of points is not known until the series is
  // read.
  if (!w.block.empty()) s.boot.block = whole_value("--block", w.block, 1, INT32_MAX);
  if (!w.seed.empty()) s.boot.seed = whole_value("--seed", w.seed, 1, 2147483646);
  s.boot.threads = w.threads.empty() ? default_threads
                                     : whole_value("--threads", w.threads, 1, INT32_MAX);
  if (w.intervals != "none" && w.intervals != "auto" && w.intervals != "fixed")
    bad_option("--intervals", "'" + w.intervals + "' is none of none, auto and fixed");
  // The word becomes two switches: none gives false and true, auto true and true, fixed true and
  // false. The number of resamples is not consulted, so intervals stays true with -B 0.
  s.boot.intervals = w.intervals != "none";
  s.boot.constrained_null = w.intervals != "fixed";
  // The call both checks the word and stores the model in the request.
  if (!noise_model_of(w.noise_model, s.boot.noise_model))
    bad_option("--noise-model", "'" + w.noise_model +
                                    "' is none of auto, ar1, power-law and oscillator");
  if (w.estimator != "lsq" && w.estimator != "posterior")
    bad_option("--estimator", "'" + w.estimator + "' is neither lsq nor posterior");
  s.fit.estimator =
      w.estimator == "posterior" ? engine::Estimator::posterior : engine::Estimator::lsq;
  s.posterior = w.posterior;
  s.fit.posterior_pairs = !w.posterior.empty();
  s.spectrum = w.spectrum;
  s.spectrum_plot = w.spectrum_plot;
  // Either output, the table or the figure, is enough to ask for the spectrum.
  s.boot.spectrum = !w.spectrum.empty() || !w.spectrum_plot.empty();
  s.json = w.json;
  s.ages = w.ages;
  s.quiet = w.quiet;
  s.estimates = w.estimates;
  s.out = w.out;
  s.plot = w.plot;
  s.windows = w.windows;
  s.table = w.table;
  s.figure.xlabel = w.xlabel;
  s.figure.ylabel = w.ylabel;
  // An unset title later falls back to the file's base name; one set to the empty string means no
  // title.
  if (w.title_given) s.figure.title = w.title;
  if (!w.size.empty()) {
    std::string why;
    if (!parse_figure_size(w.size, s.figure.size, why)) bad_option("--size", why);
  }
  s.figure.reverse_x = w.reverse_x;
  if (w.bands == "calibrated")
    s.figure.bands = Bands::calibrated;
  else if (w.bands == "bootstrap")
    s.figure.bands = Bands::bootstrap;
  else if (w.bands == "both")
    s.figure.bands = Bands::both;
  else
    bad_option("--bands", "'" + w.bands + "' is none of calibrated, bootstrap and both");
  // The same rule as for --columns: one comma, with a name on each side.
  if (!w.names.empty()) {
    const auto comma = w.names.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == w.names.size() ||
        w.names.find(',', comma + 1) != std::string::npos)
      bad_option("--names", "'" + w.names + "' is not two names A,B");
    s.figure.name_a = w.names.substr(0, comma);
    s.figure.name_b = w.names.substr(comma + 1);
  }
  s.figure.unit = w.unit;
  s.age_model = w.age_model;
  // Must come before the two words are merged into one field, after which a clash could no longer
  // be seen.
  if (!w.age_error.empty() && !w.age_error_mce.empty())
    bad_option("--age-error", "give the errors as 1 sigma (--age-error) or as a maximum counting "
                              "error (--age-error-mce), not both");
  s.age_error = !w.age_error.empty() ? w.age_error : w.age_error_mce;
  s.age_error_mce = !w.age_error_mce.empty();
  if (!s.age_error.empty() && !s.age_model.empty())
    bad_option("--ages", "an ensemble file and a column of age errors exclude each other");
  // Without a column of errors nothing is drawn, so --members is refused there instead of being
  // ignored.
  if (!w.members.empty()) {
    if (s.age_error.empty())
      bad_option("--members", "the members are drawn from a column of age errors: it needs "
                              "--age-error or --age-error-mce");
    s.members = whole_value("--members", w.members, 1, 1000000);
  }
  // Looks at the converted interval, so it has to follow the conversion at the top.
  if (!s.windows.empty() && s.fit.interval)
    bad_option("--interval", "the windows give the intervals: --interval and --windows exclude "
                             "each other");
  return s;
}

}  // namespace brelvan::script
