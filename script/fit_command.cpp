#include "script/fit_command.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "bootstrap/resample.h"
#include "console/error.h"
#include "console/freeform.h"
#include "console/outfile.h"
#include "engine/engine.h"
#include "regression/noise.h"
#include "script/output.h"

#if __has_include("plot/summary.h")
#include "plot/plot.h"
#include "plot/summary.h"
#define BRELVAN_SUMMARY_FIGURE 1
#endif

namespace brelvan::script {

namespace {

namespace fs = std::filesystem;

// A bad option or value: the message names the option.
struct OptionError {
  std::string message;
};

[[noreturn]] void bad(const std::string& option, const std::string& why) {
  throw OptionError{option + ": " + why};
}

float real_value(const std::string& option, const std::string& text) {
  float v = 0.0f;
  if (!parse_float(text, v) || std::isnan(v)) bad(option, "'" + text + "' is not a number");
  return v;
}

int whole_value(const std::string& option, const std::string& text, long long lowest,
                long long highest) {
  int v = 0;
  if (!parse_int(text, v) || v < lowest || v > highest)
    bad(option, "'" + text + "' is not a whole number from " + std::to_string(lowest) +
                    (highest == INT32_MAX ? " on" : " to " + std::to_string(highest)));
  return v;
}

engine::Bounds bounds_value(const std::string& option, const std::vector<std::string>& v) {
  const engine::Bounds b{real_value(option, v[0]), real_value(option, v[1])};
  if (b.lower > b.upper) bad(option, "the lower bound " + v[0] + " exceeds the upper bound " + v[1]);
  return b;
}

// The raw words of the options, as CLI11 collects them.
struct Words {
  std::vector<std::string> series, interval, sd_ramp, t1, t2;
  std::string sd = "auto", bootstrap = "1000", block, seed, threads, json, estimates, out, plot;
  std::string intervals = "auto";
};

struct Settings {
  engine::FitRequest fit;
  engine::BootstrapRequest boot;
  std::vector<std::string> series;
  std::string json, estimates, out, plot;
};

Settings settle(const Words& w, int default_threads) {
  Settings s;
  s.series = w.series;
  if (!w.interval.empty()) s.fit.interval = bounds_value("--interval", w.interval);
  if (!w.t1.empty()) s.fit.t1 = bounds_value("--t1", w.t1);
  if (!w.t2.empty()) s.fit.t2 = bounds_value("--t2", w.t2);
  if (!w.sd_ramp.empty()) {
    Stdpar p;
    p.t1s = real_value("--sd-ramp", w.sd_ramp[0]);
    p.s1 = real_value("--sd-ramp", w.sd_ramp[1]);
    p.t2s = real_value("--sd-ramp", w.sd_ramp[2]);
    p.s2 = real_value("--sd-ramp", w.sd_ramp[3]);
    if (!acceptable_ramp(p))
      bad("--sd-ramp", "s1 and s2 must be positive and finite with finite weights 1/s^2, and "
                       "t1s <= t2s");
    s.fit.noise.kind = engine::NoiseKind::ramp;
    s.fit.noise.ramp = p;
  } else if (w.sd != "auto") {
    const float sd = real_value("--sd", w.sd);
    if (!acceptable_std(sd))
      bad("--sd", "'" + w.sd + "' is not a usable standard deviation (positive, finite, with a "
                               "finite weight 1/sd^2), nor auto");
    s.fit.noise.kind = engine::NoiseKind::constant;
    s.fit.noise.sd = sd;
  }
  s.boot.B = whole_value("--bootstrap", w.bootstrap, 0, INT32_MAX);
  if (s.boot.B == 1) bad("--bootstrap", "1 resample gives no standard error: 0 (none) or 2 on");
  if (!w.block.empty()) s.boot.block = whole_value("--block", w.block, 1, INT32_MAX);
  if (!w.seed.empty()) s.boot.seed = whole_value("--seed", w.seed, 1, 2147483646);
  s.boot.threads = w.threads.empty() ? default_threads
                                     : whole_value("--threads", w.threads, 1, INT32_MAX);
  if (w.intervals != "none" && w.intervals != "auto")
    bad("--intervals", "'" + w.intervals + "' is neither none nor auto");
  s.boot.intervals = w.intervals == "auto";
  s.json = w.json;
  s.estimates = w.estimates;
  s.out = w.out;
  s.plot = w.plot;
  if (s.boot.B == 0 && !s.estimates.empty())
    bad("--estimates", "there are no estimates without a bootstrap (--bootstrap 0)");
  if (s.boot.B == 0 && !s.plot.empty())
    bad("--plot", "the figure needs a bootstrap (--bootstrap 0 was given)");
  if (!s.plot.empty()) {
    const std::string ext = fs::path(s.plot).extension().string();
    if (ext != ".png" && ext != ".svg" && ext != ".pdf")
      bad("--plot", "'" + s.plot + "' must end in .png, .svg or .pdf");
  }
  // With several series each gets its own files, named after the series.
  if (s.series.size() > 1 && (!s.estimates.empty() || !s.out.empty() || !s.plot.empty())) {
    std::map<std::string, std::string> seen;
    for (const std::string& p : s.series) {
      const std::string stem = fs::path(p).stem().string();
      const auto [at, fresh] = seen.emplace(stem, p);
      if (!fresh)
        bad(!s.out.empty() ? "--out" : !s.estimates.empty() ? "--estimates" : "--plot",
            "the series " + at->second + " and " + p + " would write files of the same name " +
                stem);
    }
  }
  return s;
}

// FILE for one series, FILE with "-STEM" before its extension for one of several.
std::string per_series_file(const std::string& file, const std::string& series, bool several) {
  if (!several) return file;
  const fs::path f(file);
  const std::string stem = fs::path(series).stem().string();
  return (f.parent_path() / (f.stem().string() + "-" + stem + f.extension().string())).string();
}

std::string per_series_dir(const std::string& dir, const std::string& series, bool several) {
  if (!several) return dir;
  return (fs::path(dir) / fs::path(series).stem()).string();
}

#ifdef BRELVAN_SUMMARY_FIGURE
void render_figure(const engine::Result& r, const std::string& typed, const std::string& path) {
  const engine::Bootstrap& b = *r.bootstrap;
  SummaryFigure fig;
  fig.t = r.fit.treg;  // the data of the fit interval
  fig.x = r.fit.xreg;
  fig.fit = r.fit.fitres;
  fig.t1b = b.t1;
  fig.x1b = b.x1;
  fig.t2b = b.t2;
  fig.x2b = b.x2;
  fig.t1_interval = ParameterRange{b.s_t1.p2_5, b.s_t1.p97_5};
  fig.t2_interval = ParameterRange{b.s_t2.p2_5, b.s_t2.p97_5};
  fig.title = typed;
  render_summary_figure(fig, path, Plotter::from_environment().command);
}
#endif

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
    "does --plot), with NAME the series file name without its extension.\n"
    "\n"
    "Exit status: 0 when every series was analysed, 2 for a bad option or when a series failed.\n";

}  // namespace

int run_fit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, int default_threads) {
  Words w;
  CLI::App app(kDescription, "brelvan fit");
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  app.add_option("SERIES", w.series, "Series files: one time and one value per line")
      ->required()
      ->type_name("");
  app.add_option("--interval", w.interval,
                 "The fit interval (default: the whole series); bounds beyond the series are "
                 "taken as its ends")
      ->expected(2)
      ->type_name("TL TR");
  auto* sd = app.add_option("--sd", w.sd,
                            "The noise standard deviation: a constant S, or auto (the default): "
                            "the constant that makes the weighted residuals' standard deviation 1")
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
  app.add_option("--bootstrap", w.bootstrap, "Resamples of the block bootstrap, 0: none")
      ->type_name("B")
      ->default_str("1000");
  app.add_option("--block", w.block,
                 "Block length, 0 < L < points in the interval (default: suggested from the "
                 "residuals' persistence time tau)")
      ->type_name("L");
  app.add_option("--seed", w.seed, "Start of the random generator, 1 to 2147483646")
      ->type_name("N")
      ->default_str(std::to_string(static_cast<long long>(kBootstrapSeed)));
  app.add_option("--threads", w.threads,
                 "Threads of the bootstrap; the results do not depend on it (default: "
                 "BRELVAN_THREADS or all hardware threads)")
      ->type_name("N");
  app.add_option("--json", w.json, "Write the results as JSON to FILE, - for standard output")
      ->type_name("FILE|-");
  app.add_option("--estimates", w.estimates,
                 "Write the bootstrap estimates as CSV (t1,x1,t2,x2,duration,midpoint) to FILE")
      ->type_name("FILE");
  app.add_option("--out", w.out,
                 "Also write the interactive session's data files (brelvan.dat, rampbn.dat, "
                 "rampout.dat, ...) into DIR, made if missing")
      ->type_name("DIR");
#ifdef BRELVAN_SUMMARY_FIGURE
  app.add_option("--plot", w.plot,
                 "Draw the summary figure through gnuplot into FILE (.png, .svg or .pdf)")
      ->type_name("FILE");
#endif
  app.add_option("--intervals", w.intervals,
                 "Calibrated intervals beside the bootstrap's standard errors: auto (with a "
                 "bootstrap) or none")
      ->type_name("none|auto")
      ->default_str("auto");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  Settings settings;
  try {
    app.parse(reversed);
    settings = settle(w, default_threads);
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

  const bool several = settings.series.size() > 1;
  const bool json_out = settings.json == "-";
  // The JSON file is made before the first analysis, so that a path that cannot be written is
  // told at once; it appears, complete, after the last.
  std::optional<Output> json_file;
  try {
    if (!settings.json.empty() && !json_out) json_file.emplace(settings.json);
  } catch (const FatalError& e) {
    err << "brelvan fit: --json: " << e.what() << '\n';
    return 2;
  }
  bool all_ok = true;
  bool first = true;
  for (const std::string& typed : settings.series) {
    Json object;
    try {
      engine::BootstrapRequest boot = settings.boot;
      // At most one line per percent, rewritten in place.
      long long shown = -1;
      if (err_is_terminal)
        boot.progress = [&err, &typed, &shown](int done, int B) {
          const long long percent = 100LL * done / B;
          if (percent == shown && done != B) return;
          shown = percent;
          err << "\rbrelvan: " << typed << ": resamples done " << done << " of " << B
              << (done == B ? "\n" : "") << std::flush;
        };
      engine::Result r = engine::analyse(typed, settings.fit, boot);
      for (const std::string& warning : r.warnings)
        err << "brelvan: " << typed << ": " << warning << '\n';
      if (!settings.out.empty()) {
        const std::string dir = per_series_dir(settings.out, typed, several);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) fatal("cannot make the directory " + dir + ": " + ec.message());
        write_session_files(r, typed, dir);
      }
      if (!settings.estimates.empty())
        write_estimates_csv(*r.bootstrap, per_series_file(settings.estimates, typed, several));
#ifdef BRELVAN_SUMMARY_FIGURE
      if (!settings.plot.empty())
        render_figure(r, typed, per_series_file(settings.plot, typed, several));
#endif
      if (!json_out) {  // standard output is the summary's unless the JSON goes there
        if (!first) out << '\n';
        write_summary(out, r, typed);
      }
      object = result_json(r, typed);
    } catch (const std::bad_alloc&) {
      all_ok = false;
      err << "brelvan: " << typed << ": not enough memory for this analysis\n";
      object = error_json(typed, "not enough memory for this analysis");
    } catch (const FatalError& e) {
      all_ok = false;
      err << "brelvan: " << e.what() << '\n';
      object = error_json(typed, e.what());
    }
    first = false;
    if (json_out) {
      out << dump(object) << '\n' << std::flush;
    } else if (json_file) {
      json_file->stream() << dump(object) << '\n';
    }
  }
  if (json_file) {
    try {
      json_file->commit();
    } catch (const FatalError& e) {
      err << "brelvan: " << e.what() << '\n';
      return 2;
    }
  }
  out.flush();
  if (!out) {
    err << "brelvan: cannot write the results to standard output\n";
    return 2;
  }
  return all_ok ? 0 : 2;
}

}  // namespace brelvan::script
