#include "script/options.h"

#include <cmath>
#include <cstdint>

#include "bootstrap/resample.h"
#include "console/freeform.h"
#include "regression/noise.h"

namespace brelvan::script {

void bad_option(const std::string& option, const std::string& why) {
  throw OptionError{option + ": " + why};
}

float real_value(const std::string& option, const std::string& text) {
  float v = 0.0f;
  if (!parse_float(text, v) || std::isnan(v))
    bad_option(option, "'" + text + "' is not a number");
  return v;
}

namespace {

int whole_value(const std::string& option, const std::string& text, long long lowest,
                long long highest) {
  int v = 0;
  if (!parse_int(text, v) || v < lowest || v > highest)
    bad_option(option, "'" + text + "' is not a whole number from " + std::to_string(lowest) +
                           (highest == INT32_MAX ? " on" : " to " + std::to_string(highest)));
  return v;
}

engine::Bounds bounds_value(const std::string& option, const std::vector<std::string>& v) {
  const engine::Bounds b{real_value(option, v[0]), real_value(option, v[1])};
  if (b.lower > b.upper)
    bad_option(option, "the lower bound " + v[0] + " exceeds the upper bound " + v[1]);
  return b;
}

}  // namespace

void add_analysis_options(CLI::App& app, Words& w) {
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
  app.add_option("--columns", w.columns,
                 "The time and value columns of the series files, each a header name or a "
                 "1-based number (default: 1,2)")
      ->type_name("T,X");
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
  app.add_option("--intervals", w.intervals,
                 "Calibrated intervals beside the bootstrap's standard errors: auto (with a "
                 "bootstrap), fixed (one critical value per parameter: three to four times "
                 "cheaper, for very long series) or none")
      ->type_name("none|auto|fixed")
      ->default_str("auto");
}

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
      bad_option("--sd-ramp", "s1 and s2 must be positive and finite with finite weights "
                              "1/s^2, and t1s <= t2s");
    s.fit.noise.kind = engine::NoiseKind::ramp;
    s.fit.noise.ramp = p;
  } else if (w.sd != "auto") {
    const float sd = real_value("--sd", w.sd);
    if (!acceptable_std(sd))
      bad_option("--sd", "'" + w.sd + "' is not a usable standard deviation (positive, finite, "
                                      "with a finite weight 1/sd^2), nor auto");
    s.fit.noise.kind = engine::NoiseKind::constant;
    s.fit.noise.sd = sd;
  }
  if (!w.columns.empty()) {
    const auto comma = w.columns.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == w.columns.size() ||
        w.columns.find(',', comma + 1) != std::string::npos)
      bad_option("--columns", "'" + w.columns +
                                  "' is not two columns T,X (names from the header or 1-based "
                                  "numbers)");
    s.columns.time_column = w.columns.substr(0, comma);
    s.columns.value_column = w.columns.substr(comma + 1);
  }
  s.boot.B = whole_value("--bootstrap", w.bootstrap, 0, INT32_MAX);
  if (s.boot.B == 1)
    bad_option("--bootstrap", "1 resample gives no standard error: 0 (none) or 2 on");
  if (!w.block.empty()) s.boot.block = whole_value("--block", w.block, 1, INT32_MAX);
  if (!w.seed.empty()) s.boot.seed = whole_value("--seed", w.seed, 1, 2147483646);
  s.boot.threads = w.threads.empty() ? default_threads
                                     : whole_value("--threads", w.threads, 1, INT32_MAX);
  if (w.intervals != "none" && w.intervals != "auto" && w.intervals != "fixed")
    bad_option("--intervals", "'" + w.intervals + "' is none of none, auto and fixed");
  s.boot.intervals = w.intervals != "none";
  s.boot.constrained_null = w.intervals != "fixed";
  if (w.estimator != "lsq" && w.estimator != "posterior")
    bad_option("--estimator", "'" + w.estimator + "' is neither lsq nor posterior");
  s.fit.estimator =
      w.estimator == "posterior" ? engine::Estimator::posterior : engine::Estimator::lsq;
  s.posterior = w.posterior;
  s.fit.posterior_pairs = !w.posterior.empty();
  s.json = w.json;
  s.estimates = w.estimates;
  s.out = w.out;
  s.plot = w.plot;
  s.windows = w.windows;
  s.table = w.table;
  if (!s.windows.empty() && s.fit.interval)
    bad_option("--interval", "the windows give the intervals: --interval and --windows exclude "
                             "each other");
  return s;
}

}  // namespace brelvan::script
