/*
 * Fits a ramp to a time series by plain function calls, without the dialogue, and adds
 * diagnostics, bootstrap, calibrated intervals, posterior and warnings. A Series comes from a file
 * or from arrays; fit() extracts the interval, sets the search rectangle and runs the search, and
 * diagnose() and the bootstrap work on the Fit it returns. analyse() runs these stages in order
 * into one Result and builds the warnings last, since they depend on what the stages found.
 * Unusable input ends in a FatalError, to which the stages add the series' path. Memory need and
 * search size can be worked out beforehand without fitting.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "bootstrap/bootstrap.h"
#include "console/error.h"
#include "console/format.h"
#include "console/resources.h"
#include "diagnostics/persistence.h"
#include "diagnostics/residuals.h"
#include "intervals/bounds.h"
#include "regression/fitcurve.h"
#include "regression/noise.h"
#include "regression/search.h"
#include "series/load.h"
#include "series/table.h"
#include "stats/stats.h"

namespace brelvan::engine {

// rfit searches the rectangle srch_i and returns the four ramp parameters with the weighted sum of
// squares. That sum is then divided by the nreg - 4 degrees of freedom, and once more by the mean
// weight. A sum of 12 over 10 points gives ssqwn = 2, and with wmean = 4, ssqwns = 0.5.
void fit_ramp(const float* treg, const float* xreg, const float* wreg, int nreg,
              const SrchI& srch_i, Fitres& fitres, Sumsqu& sumsqu, float& wmean) {
  rfit(treg, xreg, wreg, nreg, srch_i, fitres.t1, fitres.x1, fitres.t2, fitres.x2, sumsqu.ssqwn);
  sumsqu.ssqwn = sumsqu.ssqwn / static_cast<float>(nreg - 4);
  float sdev = 0.0f;
  double var = 0.0;
  avestd(wreg, nreg, wmean, sdev, var);
  // Dividing by the mean weight takes the scale of the deviations out again: doubling every
  // standard deviation divides both ssqwn and wmean by 4 and leaves this ratio as it was.
  sumsqu.ssqwns = sumsqu.ssqwn / wmean;
}

namespace {

// The divisor is B, not B - 1.
float spread_over_b(const float* v, int B) {
  const MeanAndSquares m = mean_and_squares(v, B);
  return static_cast<float>(std::sqrt(m.squares / B));
}

std::string number(float v) { return shortest(v); }

// Does not return: the code after each call relies on the refused condition no longer holding.
void refuse(const std::string& why) { fatal(why); }

// The series the reader read from the file at path, taken over without a copy.
Series series_of(const std::string& path, LoadedSeries&& loaded) {
  Series s;
  s.path = path;
  s.t = std::move(loaded.t);
  s.x = std::move(loaded.x);
  s.notes = std::move(loaded.notes);
  return s;
}

}  // namespace

// The four parameter arrays come back sorted, each on its own, so the entries at one index no
// longer belong to one resample. durb and midb are only read and keep their order. Pass copies if
// the resamples are still needed as rows.
void summarise_bootstrap(float* t1b, float* x1b, float* t2b, float* x2b, const float* durb,
                         const float* midb, float* work, int B, Bstats& bstats, Durmid& durmid) {
  stats(t1b, x1b, t2b, x2b, work, B, bstats);
  durmid.durse = spread_over_b(durb, B);
  durmid.midse = spread_over_b(midb, B);
}

Series load_table(const std::string& path, const TableOptions& columns) {
  return series_of(path, read_table(path, columns));
}

Series load(const std::string& path) { return series_of(path, load_series(path)); }

// Leaves out unusable pairs, then checks order, count and time span on what is kept. Positions in
// the messages are those in the arrays as passed in, counted from 0, which is why the position of
// each kept pair is stored beside it.
Series series_from_arrays(std::vector<float> t, std::vector<float> x,
                          const std::vector<double>& missing) {
  if (t.size() != x.size())
    refuse("t and x differ in length: " + std::to_string(t.size()) + " times, " +
           std::to_string(x.size()) + " values");
  // The markers as the arrays hold numbers: rounded once to float.
  std::vector<float> markers;
  // A marker such as -99.9 differs as a double from the float nearest to it, so the equality tests
  // below would miss it without this rounding.
  for (double m : missing) markers.push_back(static_cast<float>(m));
  Series s;
  std::vector<std::size_t> position;  // of each kept pair in the arrays
  int left_out = 0, marked = 0;
  std::size_t first_left_out = 0, first_marked = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A time that is not a number is an error, but an infinite time or a value that is not finite
    // only drops its pair with a note. This test must stay ahead of the next one, which would
    // otherwise drop such a time as well.
    if (std::isnan(t[i]))
      refuse("t[" + std::to_string(i) + "] is not a number: every time must be given (leave the "
             "pair out, or give a value of nan to have it left out)");
    if (!std::isfinite(t[i]) || !std::isfinite(x[i])) {
      // The count is compared before it is raised, so the position is stored for the first pair
      // only.
      if (left_out++ == 0) first_left_out = i;
      continue;
    }
    // A marker among the times is refused, while the same marker among the values just drops the
    // pair.
    if (std::find(markers.begin(), markers.end(), t[i]) != markers.end())
      refuse("t[" + std::to_string(i) + "] = " + number(t[i]) +
             " is a missing-value marker: every time must be given");
    if (std::find(markers.begin(), markers.end(), x[i]) != markers.end()) {
      if (marked++ == 0) first_marked = i;
      continue;
    }
    s.t.push_back(t[i]);
    s.x.push_back(x[i]);
    position.push_back(i);
  }
  // Times decreasing throughout (ages, depths read from the top) are taken in reverse order.
  const bool reverse = s.t.size() >= 2 && s.t.back() < s.t.front();
  // The direction has been decided by the first and last kept times alone; this loop refuses any
  // step against it. Times 5, 3, 4, 1 count as decreasing because 1 < 5, and are refused at 4,
  // which lies above 3. Equal neighbours pass in both directions.
  for (std::size_t k = 1; k < s.t.size(); ++k) {
    const std::string at = "t[" + std::to_string(position[k]) + "] = " + number(s.t[k]);
    if (!reverse && s.t[k] < s.t[k - 1])
      refuse("the times decrease at " + at + ", below the time before it, " +
             number(s.t[k - 1]) + ": the series must be in increasing time order, or in "
             "decreasing order throughout to be read in reverse");
    if (reverse && s.t[k] > s.t[k - 1])
      refuse("the times increase at " + at + ", above the time before it, " +
             number(s.t[k - 1]) + ", while the last time is below the first: the series must "
             "be in decreasing time order throughout to be read in reverse, or in increasing "
             "order");
  }
  if (s.t.size() < 4)
    refuse("the series holds " + std::to_string(s.t.size()) + " usable point" +
           (s.t.size() == 1 ? "" : "s") + ", at least 4 are needed");
  // The order has been checked by now, so equal ends mean that all the times are equal.
  if (s.t.front() == s.t.back())
    refuse("all " + std::to_string(s.t.size()) + " times are equal (" + number(s.t.front()) +
           "): no ramp can be fitted to a series without a time span");
  if (left_out > 0)
    s.notes.push_back(std::to_string(left_out) + " pair" + (left_out == 1 ? "" : "s") +
                      " with a time or value that is not a finite number " +
                      (left_out == 1 ? "was" : "were") + " left out (the first at position " +
                      std::to_string(first_left_out) + ")");
  if (marked > 0)
    s.notes.push_back(std::to_string(marked) + " pair" + (marked == 1 ? "" : "s") +
                      " whose value is a missing-value marker " + (marked == 1 ? "was" : "were") +
                      " left out (the first at position " + std::to_string(first_marked) + ")");
  // Far values are reported and stay in the series.
  const FarValues far = far_values(s.x.data(), static_cast<long long>(s.x.size()));
  if (far.count > 0)
    s.notes.push_back(far_values_note(far, "of the series",
                                      "position " + std::to_string(position[far.first])));
  // The reversal comes after the notes because position and far.first index the pairs in the order
  // they were given.
  if (reverse) {
    std::reverse(s.t.begin(), s.t.end());
    std::reverse(s.x.begin(), s.x.end());
    s.notes.push_back("the times decrease from position to position, so the series is read in "
                      "reverse order");
  }
  return s;
}

namespace {

// One pass of the fit for a prescription already filled into fit.s.
void fit_with(const Series& series, const FitRequest& request, Fit& f) {
  // Expects f.s and f.fitreg to be set and works out the interval arrays, rectangle, ramp and
  // residuals anew, so it can be run again on the same Fit after the deviations change.
  const int n = static_cast<int>(series.t.size());
  const auto len = static_cast<std::size_t>(n);
  // nreg is known only after asstx, so the arrays start at the length of the series and are cut to
  // the interval afterwards.
  for (auto* v : {&f.treg, &f.xreg, &f.sreg, &f.wreg, &f.xfit, &f.r}) v->assign(len, 0.0f);
  asstx(series.t.data(), series.x.data(), f.s.data(), n, f.fitreg, f.treg.data(), f.xreg.data(),
        f.sreg.data(), f.wreg.data(), f.nreg);
  if (f.nreg < 4)
    refuse("the interval [" + number(f.fitreg.tleft) + ", " + number(f.fitreg.tright) +
           "] holds " + std::to_string(f.nreg) + " point" + (f.nreg == 1 ? "" : "s") +
           ", at least 4 are needed");
  for (auto* v : {&f.treg, &f.xreg, &f.sreg, &f.wreg, &f.xfit, &f.r})
    v->resize(static_cast<std::size_t>(f.nreg));
  const float lo = f.treg.front();
  const float hi = f.treg.back();
  // A range that was not requested spans the whole interval.
  const Bounds t1 = request.t1.value_or(Bounds{lo, hi});
  const Bounds t2 = request.t2.value_or(Bounds{lo, hi});
  if (!search_rectangle(f.treg.data(), f.nreg, t1.lower, t1.upper, t2.lower, t2.upper, f.srch_t,
                        f.srch_i))
    refuse("the search rectangle t1 in [" + number(t1.lower) + ", " + number(t1.upper) +
           "], t2 in [" + number(t2.lower) + ", " + number(t2.upper) +
           "] holds no pair of data times with t1 < t2 inside the interval");
  fit_ramp(f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg, f.srch_i, f.fitres, f.sumsqu,
           f.wmean);
  // The residuals are taken against the ramp at the data times, so xfit must be filled first.
  for (int k = 0; k < f.nreg; ++k) f.xfit[k] = ramp_value(f.fitres, f.treg[k]);
  weighted_residuals(f.xreg.data(), f.xfit.data(), f.sreg.data(), f.nreg, f.r.data());
  f.duration = f.fitres.t2 - f.fitres.t1;
  f.midpoint = ramp_midpoint(f.fitres.t1, f.fitres.t2);
  // The search indices count from 1, hence the - 1: i1l = 3 stands for treg[2]. The comparison is
  // by time and not by index, so another point with the same time as the bound counts as lying on
  // it too.
  const auto on_bound = [&](float t, int left, int right) {
    return f.treg[left - 1] == t || f.treg[right - 1] == t;
  };
  f.t1_on_bound = on_bound(f.fitres.t1, f.srch_i.i1l, f.srch_i.i1r);
  f.t2_on_bound = on_bound(f.fitres.t2, f.srch_i.i2l, f.srch_i.i2r);
}

// The spread test of f's weighted residuals about its change points, with the persistence
// time of their AR(1) estimate (none when rhoest finds none).
calibration::SpreadChange spread_test(const Fit& f, int threads) {
  const double tau = diagnose(f, threads).autoco.tau;
  // A tau that is negative, zero or not a number is passed on as 0, since the comparison fails for
  // each of them.
  return calibration::spread_change(f.treg.data(), f.r.data(), f.nreg, f.fitres.t1, f.fitres.t2,
                                    tau > 0.0 ? tau : 0.0);
}

// Sets stdpar and s together, as a flat ramp and as the same value at every point; the two must
// keep describing the same noise.
void prescribe_constant(const Series& series, float sd, Fit& f) {
  const int n = static_cast<int>(series.t.size());
  f.stdpar = Stdpar{series.t[0], sd, series.t[n - 1], sd};
  f.s.assign(static_cast<std::size_t>(n), sd);
}

}  // namespace

// Clips the interval to the series, settles the standard deviations by the kind of noise
// requested, and leaves the rest to fit_with. With given deviations there is one pass; the
// automatic kind needs a first pass to find the deviation and a second to use it, and may add a
// third with a deviation that changes along the ramp.
Fit fit(const Series& series, const FitRequest& request, int threads) {
  const int n = static_cast<int>(series.t.size());
  if (n < 4 || series.x.size() != series.t.size())
    refuse("the series holds " + std::to_string(n) + " points, at least 4 are needed");
  Fit f;
  f.noise_kind = request.noise.kind;
  // The dialogue's rule: a bound beyond the series, or not a number, gives the series' end.
  const Bounds typed = request.interval.value_or(Bounds{series.t[0], series.t[n - 1]});
  // Written as comparisons so that a bound that is not a number fails them and falls back to the
  // end of the series. For a series from 0 to 100, a lower bound of -5 gives 0 and an upper bound
  // of NaN gives 100.
  f.fitreg.tleft = typed.lower > series.t[0] ? typed.lower : series.t[0];
  f.fitreg.tright = typed.upper < series.t[n - 1] ? typed.upper : series.t[n - 1];

  switch (request.noise.kind) {
    case NoiseKind::constant:
      if (!acceptable_std(request.noise.sd))
        refuse("the standard deviation " + number(request.noise.sd) +
               " cannot be used: it must be positive and finite, and so must its weight 1/sd^2");
      prescribe_constant(series, request.noise.sd, f);
      break;
    case NoiseKind::ramp:
      if (!acceptable_ramp(request.noise.ramp))
        refuse("the standard deviation ramp cannot be used: s1 and s2 must be positive and "
               "finite (and their weights 1/s^2), t1s and t2s finite with t1s <= t2s");
      f.stdpar = request.noise.ramp;
      f.s.assign(static_cast<std::size_t>(n), 0.0f);
      fill_std(series.t.data(), f.s.data(), n, f.stdpar);
      break;
    case NoiseKind::automatic: {
      // With a deviation of 1 the residuals stay in the units of the data, so their spread is
      // itself the deviation sought. A common weight does not move the least-squares ramp, so the
      // second pass mainly puts the residuals and ssqwn on their proper scale.
      prescribe_constant(series, 1.0f, f);
      fit_with(series, request, f);
      std::vector<float> rs(static_cast<std::size_t>(f.nreg));
      Residu unit;
      residual_statistics(f.r.data(), f.nreg, rs.data(), unit);
      // Four ramp parameters and the mean are taken off the point count, so 4 or 5 points leave no
      // divisor for the spread; the value computed above is not used then.
      if (f.nreg <= 5)
        refuse("the standard deviation cannot be found from the residuals: " +
               std::to_string(f.nreg) + " points in the interval leave " +
               (f.nreg == 4 ? "none" : "one") +
               " beyond the ramp's four parameters, and their spread needs at least two (6 "
               "points): give the standard deviation with --sd");
      // Also catches data that the ramp fits exactly: their spread is 0, which has no usable
      // weight.
      if (!acceptable_std(unit.rstd))
        refuse("the standard deviation cannot be found from the residuals (their spread is " +
               number(unit.rstd) + " with " + std::to_string(f.nreg) +
               " points in the interval): give it with --sd");
      prescribe_constant(series, unit.rstd, f);
      fit_with(series, request, f);
      // Must follow the second pass: its residuals are already divided by unit.rstd, so the
      // spreads on the two sides come out as factors of that deviation.
      f.spread = spread_test(f, threads);
      if (calibration::spread_differs(f.spread)) {
        // Multiplying by the common deviation brings the two factors back to data units: a spread
        // of 2 with factors 0.5 and 1.5 gives s1 = 1 and s2 = 3. The change points of the second
        // pass become t1s and t2s.
        const Stdpar sides{f.fitres.t1, float(double(unit.rstd) * f.spread.sd_before),
                           f.fitres.t2, float(double(unit.rstd) * f.spread.sd_after)};
        // If the two sides give no usable ramp, the fit with the constant deviation stands and
        // sd_ramp_found is not set.
        if (acceptable_ramp(sides)) {
          f.stdpar = sides;
          fill_std(series.t.data(), f.s.data(), n, f.stdpar);
          f.sd_ramp_found = true;
          fit_with(series, request, f);
        }
      }
      return f;
    }
  }
  fit_with(series, request, f);
  return f;
}

// rhoest works on the standardised residuals, so residual_statistics has to fill rs first. The
// standard error is the residual spread over the square root of nreg: a spread of 1 over 100
// points gives 0.1.
Diagnostics diagnose(const Fit& f, int threads) {
  Diagnostics d;
  const auto len = static_cast<std::size_t>(f.nreg);
  d.rs.assign(len, 0.0f);
  residual_statistics(f.r.data(), f.nreg, d.rs.data(), d.residu);
  d.sterr = d.residu.rstd / std::sqrt(static_cast<float>(f.nreg));
  std::vector<double> w1(len), w2(len);
  rhoest(f.treg.data(), d.rs.data(), f.nreg, d.autoco.a, d.autoco.tau, w1.data(), w2.data(),
         threads);
  return d;
}

float percentile(const float* sorted, int n, double p) {
  const double h = static_cast<double>(n - 1) * p;
  const int lo = std::clamp(static_cast<int>(std::floor(h)), 0, n - 1);
  // At p = 1 both neighbours are the last element, so nothing past the end is read.
  const int hi = std::min(lo + 1, n - 1);
  const double a = static_cast<double>(sorted[lo]);
  const double b = static_cast<double>(sorted[hi]);
  return static_cast<float>(a + (h - lo) * (b - a));
}

namespace {

// Marks the percentiles of summary that the data of range `range` do not determine
// (unbounded_reasons: a percentile has no critical value and no side of its own to count) and
// replaces them by not-a-number.
void mark_unbounded(PerParameter<ParameterSummary>& summary, const DataRange& range) {
  for (int p = 0; p < kParameterCount; ++p) {
    ParameterSummary& s = parameter_member(summary, p);
    // The order of these pointers fixes what each index of unbounded means: 0 is the 2.5 %
    // percentile and 3 the 97.5 % one. The warnings read the flags by the same index.
    float* const percentiles[4] = {&s.p2_5, &s.p5, &s.p95, &s.p97_5};
    for (int k = 0; k < 4; ++k) {
      // The reasons are worked out from the percentile itself, so this must happen before the
      // value is replaced.
      s.unbounded[k] = unbounded_reasons(p, *percentiles[k], range, 2, true);
      if (s.unbounded[k]) *percentiles[k] = std::numeric_limits<float>::quiet_NaN();
    }
  }
}

// sorted[0..B-1]: the estimates as medmad() sorted them. Its sort and std::sort can differ only
// in the order of a -0 and a +0, which percentile() turns into the same bits either way.
ParameterSummary summary_of(const float* sorted, int B, float mean, float se, float median,
                            float mad, float min, float max) {
  ParameterSummary s{mean, se, median, mad, min, max};
  // medmad's half-sum of the two middle values overflows for times beyond half of float's
  // range; the median and MAD are then taken again with the half-sum that cannot (the same bits
  // wherever the first one is finite).
  if (!std::isfinite(s.median) && std::isfinite(sorted[0]) && std::isfinite(sorted[B - 1])) {
    // An odd count has a middle element, an even one takes the midpoint of two: B = 5 uses
    // sorted[2], B = 4 uses sorted[1] and sorted[2].
    s.median = B % 2 == 1 ? sorted[B / 2] : ramp_midpoint(sorted[B / 2 - 1], sorted[B / 2]);
    std::vector<float> dev(static_cast<std::size_t>(B));
    // The deviations are taken from the median just replaced, since a MAD about the overflowed one
    // would be no use.
    for (int k = 0; k < B; ++k) dev[k] = std::fabs(sorted[k] - s.median);
    std::sort(dev.begin(), dev.end());
    s.mad = B % 2 == 1 ? dev[B / 2] : ramp_midpoint(dev[B / 2 - 1], dev[B / 2]);
  }
  s.p2_5 = percentile(sorted, B, 0.025);
  s.p5 = percentile(sorted, B, 0.05);
  s.p95 = percentile(sorted, B, 0.95);
  s.p97_5 = percentile(sorted, B, 0.975);
  return s;
}

// Mean, median, MAD, min and max of duration or midpoint with the report's se (divisor B).
ParameterSummary derived_summary(const std::vector<float>& v, float se) {
  const int B = static_cast<int>(v.size());
  const MeanAndSquares m = mean_and_squares(v.data(), B);
  // medmad sorts its input, so it gets a copy and v keeps its resample order.
  std::vector<float> sorted = v, work(v.size());
  float med = 0.0f, mad = 0.0f, lo = 0.0f, hi = 0.0f;
  minmax(v.data(), B, lo, hi);
  medmad(sorted.data(), work.data(), B, med, mad);
  return summary_of(sorted.data(), B, static_cast<float>(m.mean), se, med, mad, lo, hi);
}

// The bootstrap of f; d: diagnose(f), or null to have it made when the block length is to be
// suggested. The request is checked before any diagnostics are made.
Bootstrap bootstrap_of(const Fit& f, const Diagnostics* d, const BootstrapRequest& request) {
  if (request.B < 2)
    refuse("the number of resamples " + std::to_string(request.B) +
           " is too small: at least 2 are needed (0: no bootstrap)");
  // The condition is negated as a whole so that a seed that is not a number, for which every
  // comparison is false, is refused as well.
  if (!(request.seed >= 1.0 && request.seed <= 2147483646.0 &&
        request.seed == std::floor(request.seed)))
    refuse("the seed must be a whole number from 1 to 2147483646");
  if (f.nreg < 4) refuse("the fit holds fewer than 4 points");
  Bootstrap b;
  b.B = request.B;
  b.seed = request.seed;
  if (request.block) {
    // The length must leave at least one point outside the block: with 100 points, 1 to 99 are
    // accepted.
    if (!(*request.block > 0 && *request.block < f.nreg))
      refuse("the block length " + std::to_string(*request.block) + " must lie in 1.." +
             std::to_string(f.nreg - 1) + " for " + std::to_string(f.nreg) + " points");
    b.l = *request.block;
    b.l_suggested = false;
  } else {
    // Diagnostics that were handed in are reused; they are made here only when a suggestion is
    // needed and none came with the call.
    const double tau = d ? d->autoco.tau : diagnose(f, request.threads).autoco.tau;
    b.l = block_length(f.treg.data(), f.nreg, tau);
  }
  const auto len = static_cast<std::size_t>(b.B);
  for (auto* v : {&b.t1, &b.x1, &b.t2, &b.x2, &b.duration, &b.midpoint}) v->assign(len, 0.0f);

  Ran7no gen{request.seed};
  // More threads than resamples would only make idle scratch arrays.
  const int threads = std::clamp(request.threads, 1, b.B);
  BootstrapScratch scratch = make_bootstrap_scratch(f.nreg, threads);
  block_bootstrap(f.treg.data(), f.xfit.data(), f.sreg.data(), f.r.data(), f.wreg.data(), f.nreg,
                  b.l, f.srch_i, b.B, gen, b.t1.data(), b.x1.data(), b.t2.data(), b.x2.data(),
                  b.duration.data(), b.midpoint.data(), request.progress, threads, scratch);
  // Reports completion once the loop is over, whatever count the loop itself reported last.
  if (request.progress) request.progress(b.B, b.B);
  // The loop keeps the report's midpoint; one whose sum overflowed is taken the way that cannot.
  for (int k = 0; k < b.B; ++k)
    if (!std::isfinite(b.midpoint[k])) b.midpoint[k] = ramp_midpoint(b.t1[k], b.t2[k]);

  // stats() sorts what it is given: the estimates stay in resample order here, and the sorted
  // copies give the percentiles.
  std::vector<float> t1 = b.t1, x1 = b.x1, t2 = b.t2, x2 = b.x2, work(len);
  summarise_bootstrap(t1.data(), x1.data(), t2.data(), x2.data(), b.duration.data(),
                      b.midpoint.data(), work.data(), b.B, b.bstats, b.durmid);
  const Bstats& s = b.bstats;
  // The sorted copies go in for the percentiles and the MAD, while mean, se, min and max come from
  // the statistics already computed on them.
  b.summary.t1 = summary_of(t1.data(), b.B, s.t1ave, s.t1std, s.t1med, s.t1mad, s.t1min, s.t1max);
  b.summary.x1 = summary_of(x1.data(), b.B, s.x1ave, s.x1std, s.x1med, s.x1mad, s.x1min, s.x1max);
  b.summary.t2 = summary_of(t2.data(), b.B, s.t2ave, s.t2std, s.t2med, s.t2mad, s.t2min, s.t2max);
  b.summary.x2 = summary_of(x2.data(), b.B, s.x2ave, s.x2std, s.x2med, s.x2mad, s.x2min, s.x2max);
  b.summary.duration = derived_summary(b.duration, b.durmid.durse);
  b.summary.midpoint = derived_summary(b.midpoint, b.durmid.midse);
  // Comes last because it overwrites percentiles that the summaries above must have set.
  mark_unbounded(b.summary, data_range(f.treg.data(), f.xreg.data(), f.nreg));
  return b;
}

// Runs step; a refusal is passed on with the series' path in front when it has one.
template <class Step>
void naming(const Series& series, Step step) {
  try {
    step();
  } catch (const FatalError& e) {
    // A series made from arrays has no path, so its refusal goes on unchanged.
    if (series.path.empty()) throw;
    fatal(series.path + ": " + e.what());
  }
}

// The diagnostics are kept in r, so that a later bootstrap stage can suggest its block length
// without estimating the persistence again.
void fit_stage(Result& r, const FitRequest& fit_request, int threads) {
  naming(r.series, [&] {
    r.fit = fit(r.series, fit_request, threads);
    r.diagnostics = diagnose(r.fit, threads);
    if (fit_request.estimator == Estimator::posterior)
      r.posterior = posterior_of(r.fit, fit_request.posterior_pairs);
  });
}

// A share as the warnings write it: three significant digits.
std::string share(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

void bootstrap_stage(Result& r, const BootstrapRequest& request) {
  naming(r.series, [&] {
    // Drops intervals of an earlier bootstrap, so that a request without intervals does not leave
    // the old ones beside the new resamples.
    r.intervals.reset();
    r.bootstrap = bootstrap_of(r.fit, &r.diagnostics, request);
    if (request.intervals) {
      IntervalOptions options;
      options.constrained_null = request.constrained_null;
      options.noise_model = request.noise_model;
      // The fit with the standard deviation found has tested the spread and chosen by it.
      options.spread_test = r.fit.noise_kind != NoiseKind::automatic;
      r.intervals = calibrated_intervals(
          r.fit.treg.data(), r.fit.xreg.data(), r.fit.wreg.data(), r.fit.nreg, r.fit.srch_i,
          r.fit.fitres, static_cast<std::uint64_t>(request.seed), request.threads, options,
          request.intervals_progress);
      // Sits inside the intervals branch because the spectrum takes its noise model from them.
      if (request.spectrum)
        r.spectrum = residual_spectrum_of(r.fit, *r.intervals,
                                          static_cast<std::uint64_t>(request.seed),
                                          request.threads);
    }
  });
}

// The warnings of r from scratch: those of the intervals depend on the bootstrap stage.
void set_warnings(Result& r) {
  // Assigned and not appended, so calling this again after add_bootstrap does not repeat earlier
  // warnings. The notes of the series come first.
  r.warnings = r.series.notes;
  if (r.fit.sd_ramp_found) {
    const calibration::SpreadChange& c = r.fit.spread;
    char z[32];
    std::snprintf(z, sizeof z, "%.2f", c.z);
    const Stdpar& p = r.fit.stdpar;
    r.warnings.push_back(
        "the residuals' spread after t2 is " + share(c.ratio) + " times that before t1 (" +
        std::to_string(c.after) + " and " + std::to_string(c.before) + " points, z = " + z +
        " with their persistence counted, beyond the 1 % level): the ramp is fitted with the "
        "standard deviation as a ramp, s1 = " + number(p.s1) + " up to t1s = " + number(p.t1s) +
        " and s2 = " + number(p.s2) + " from t2s = " + number(p.t2s) +
        ", estimated from the two sides (--sd S keeps one standard deviation)");
  }
  if (r.fit.t1_on_bound)
    r.warnings.push_back("t1 lies on a bound of its search range: the best ramp may lie beyond it");
  if (r.fit.t2_on_bound)
    r.warnings.push_back("t2 lies on a bound of its search range: the best ramp may lie beyond it");
  // The shape warnings, except an edge the sentences above have named already.
  const FitShape shape = fit_shape(r.fit.treg.data(), r.fit.nreg, r.fit.srch_i, r.fit.fitres);
  const FitWarnings shape_words =
      shape_warnings(r.fit.treg.data(), r.fit.nreg, r.fit.srch_i, r.fit.fitres);
  if (shape.abrupt) r.warnings.push_back(shape_words.abrupt);
  if (shape.t1_at_edge && !r.fit.t1_on_bound) r.warnings.push_back(shape_words.t1_at_edge);
  if (shape.t2_at_edge && !r.fit.t2_on_bound) r.warnings.push_back(shape_words.t2_at_edge);
  if (r.bootstrap)
    for (int p = 0; p < kParameterCount; ++p) {
      const std::string w =
          unbounded_percentile_warning(p, parameter_member(r.bootstrap->summary, p).unbounded);
      if (!w.empty()) r.warnings.push_back(w);
    }
  if (r.intervals)
    for (const std::string& w : r.intervals->warnings) r.warnings.push_back(w);
  if (r.spectrum && !spectrum_warning(*r.spectrum).empty())
    r.warnings.push_back(spectrum_warning(*r.spectrum));
  if (r.posterior && !r.posterior->summary.valid)
    r.warnings.push_back("the posterior has no weight: every pair of the search rectangle fits the "
                         "data exactly or leaves a level undetermined, so it reports nothing");
  if (r.posterior && r.posterior->edge_warning) {
    const posterior::Posterior& p = r.posterior->summary;
    r.warnings.push_back(
        "the posterior puts " + share(p.edge_mass) +
        " of its mass within one mean spacing of an end of the search ranges (the prior " +
        share(p.prior_edge_mass) +
        "): the data put a change point at the rectangle's edge; widen the search range");
  }
  // What a fit of 4 or 5 points cannot give: the numbers stay NaN (null in the JSON), and
  // these say why.
  if (r.fit.nreg == 4)
    r.warnings.push_back(
        "ssqwn and ssqwns are not numbers: the 4 points of the interval leave no degree of "
        "freedom beyond the ramp's four parameters (their divisor nreg - 4 is 0)");
  if (r.fit.nreg <= 5)
    r.warnings.push_back(
        "the residuals' std and standard error are not numbers: the " +
        std::to_string(r.fit.nreg) + " points of the interval leave " +
        (r.fit.nreg == 4 ? "no degree" : "one degree") +
        " of freedom beyond the ramp's four parameters, and a spread needs two (6 points)");
  // The negated comparison also covers a tau that is not a number.
  if (!(r.diagnostics.autoco.tau > 0.0))
    r.warnings.push_back(
        "no AR(1) persistence was found in the residuals: the suggested block length is 1");
}

}  // namespace

ResidualSpectrum residual_spectrum_of(const Fit& f, const CalibratedIntervals& intervals,
                                      std::uint64_t seed, int threads) {
  // AR(1) with the persistence time the world draws (bias-corrected) and the spread the fit
  // gave: the intervals' statistic is studentised, so the world's corrected sigma sets no
  // critical value, and on short records it can lie far from the data's (0.19 against 1.19 on
  // the bundled example), which would draw the model's spectrum a decade below the data's.
  NoiseModelFit model;
  model.kind = NoiseModelKind::ar1;
  model.sigma = intervals.sigma_fit;
  model.tau = intervals.tau;
  model.valid = true;
  // Replaces the AR(1) default with the chosen candidate when another kind of noise was chosen; if
  // AR(1) was chosen, the values set above stay.
  for (const NoiseModelFit& m : intervals.noise_model.candidates)
    if (m.kind == intervals.noise_model.chosen && m.kind != NoiseModelKind::ar1) model = m;
  // Without a positive, finite sigma and a finite tau there is nothing to simulate, so the result
  // carries the model alone. The negated test also stops a sigma that is not a number.
  if (!(model.sigma > 0.0) || !std::isfinite(model.sigma) || !std::isfinite(model.tau)) {
    ResidualSpectrum none;
    none.model = model;
    return none;
  }
  return residual_spectrum(f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg, f.srch_i,
                           f.fitres, model, kSpectrumSimulations, seed, threads);
}

posterior::TauChoice default_posterior_tau() {
  posterior::TauChoice tau;
  tau.integrate = true;
  tau.count = 20;
  tau.lo = 0.1;
  tau.hi = 30.0;
  tau.with_white = false;
  return tau;
}

RampPosterior posterior_of(const Fit& f, bool pairs) {
  RampPosterior p;
  p.tau = default_posterior_tau();
  // A null return means that the input can be used; otherwise the returned text becomes part of
  // the refusal. The check uses the same tau choice as the computation below.
  if (const char* fault = posterior::posterior_input_fault(
          f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg, f.srch_i, p.tau))
    refuse(std::string("the posterior cannot be computed: ") + fault);
  // The table of pairs is filled only when asked for; a null pointer leaves it out.
  p.summary = posterior::ramp_posterior(f.treg.data(), f.xreg.data(), f.wreg.data(), f.nreg,
                                        f.srch_i, p.tau, pairs ? &p.pairs : nullptr);
  // Both conditions are needed: the mass near an edge must exceed a multiple of what the prior
  // puts there, and also a fixed share, so that a tiny mass does not warn just because the prior's
  // is tinier still.
  p.edge_warning = p.summary.valid &&
                   p.summary.edge_mass > kPosteriorEdgeFactor * p.summary.prior_edge_mass &&
                   p.summary.edge_mass > kPosteriorEdgeMass;
  return p;
}

Bootstrap bootstrap(const Fit& f, const BootstrapRequest& request) {
  return bootstrap_of(f, nullptr, request);
}

// The diagnostics must be those of this same f, because their tau sets the suggested block length.
Bootstrap bootstrap(const Fit& f, const Diagnostics& diagnostics,
                    const BootstrapRequest& request) {
  return bootstrap_of(f, &diagnostics, request);
}

// The resamples count once per analysis and the thread scratch once in total: 3 analyses with B =
// 400 need 1200 times kBytesPerResample, plus n * threads * kBytesPerThreadPoint. Without a
// bootstrap only the memory per point remains.
std::uint64_t analysis_memory(std::uint64_t n, const BootstrapRequest& request, int analyses) {
  // Cut off at 0 before the cast, since a negative B would turn into a huge unsigned number.
  const auto B = static_cast<std::uint64_t>(std::max(request.B, 0));
  const auto threads = static_cast<std::uint64_t>(std::max(request.threads, 1));
  std::uint64_t bytes = n * kBytesPerPoint;
  if (B > 0)
    bytes += static_cast<std::uint64_t>(std::max(analyses, 1)) * B * kBytesPerResample +
             n * threads * kBytesPerThreadPoint;
  return bytes;
}

std::string memory_refusal(std::uint64_t n, const BootstrapRequest& request,
                           std::uint64_t available, const std::string& resamples,
                           int analyses) {
  const std::uint64_t needed = analysis_memory(n, request, analyses);
  // An empty string means that the analysis fits into the available memory.
  if (needed <= available) return "";
  const auto B = static_cast<std::uint64_t>(std::max(request.B, 0));
  // The resamples are named as the cause when they make up at least half of the need, and the
  // advice at the end of the message follows the same choice.
  const bool by_resamples =
      static_cast<std::uint64_t>(std::max(analyses, 1)) * B * kBytesPerResample >= needed / 2;
  // A label ending in "=" is joined to the number directly: "B=" gives "B=400", while "resamples"
  // gives "resamples 400".
  const std::string what =
      by_resamples ? resamples + (!resamples.empty() && resamples.back() == '=' ? "" : " ") +
                         std::to_string(B)
                   : "the analysis of " + std::to_string(n) + " points";
  return what + " needs about " + memory_text(needed) + " of memory, more than the " +
         memory_text(available) +
         " this process can have (the machine's memory, or less under a limit such as ulimit "
         "-v): " +
         (by_resamples ? "give fewer resamples" : "analyse a shorter interval of the series");
}

// Repeats the interval and rectangle steps of fit() without searching. Where fit() would refuse,
// it returns early without counting a pair, so the refusal itself is left to fit(). A change to
// how fit() clips its bounds has to be made here too.
SearchSize search_size(const Series& series, const FitRequest& request) {
  SearchSize size;
  size.searches = request.noise.kind == NoiseKind::automatic ? 2 : 1;
  const int n = static_cast<int>(series.t.size());
  if (n < 4 || series.x.size() != series.t.size()) return size;
  // The interval and the rectangle as fit() takes them; the weights do not matter here.
  const Bounds typed = request.interval.value_or(Bounds{series.t[0], series.t[n - 1]});
  Fitreg fitreg;
  fitreg.tleft = typed.lower > series.t[0] ? typed.lower : series.t[0];
  fitreg.tright = typed.upper < series.t[n - 1] ? typed.upper : series.t[n - 1];
  const auto len = static_cast<std::size_t>(n);
  std::vector<float> s(len, 1.0f), treg(len), xreg(len), sreg(len), wreg(len);
  int nreg = 0;
  asstx(series.t.data(), series.x.data(), s.data(), n, fitreg, treg.data(), xreg.data(),
        sreg.data(), wreg.data(), nreg);
  if (nreg < 4) return size;
  const Bounds t1 = request.t1.value_or(Bounds{treg[0], treg[nreg - 1]});
  const Bounds t2 = request.t2.value_or(Bounds{treg[0], treg[nreg - 1]});
  SrchT srch_t;
  SrchI r;
  if (!search_rectangle(treg.data(), nreg, t1.lower, t1.upper, t2.lower, t2.upper, srch_t, r))
    return size;
  // For each t1 index the t2 index runs from the larger of i + 1 and i2l up to i2r. With t1
  // indices 2 to 3 and t2 indices 3 to 5, i = 2 adds 3 pairs and i = 3 adds 2, so 5 in all.
  for (int i = r.i1l; i <= r.i1r; ++i) {
    const int from = std::max(i + 1, r.i2l);
    if (from <= r.i2r) size.pairs += r.i2r - from + 1;
  }
  return size;
}

Result analyse(Series series, const FitRequest& fit_request,
               const BootstrapRequest& bootstrap_request) {
  Result r;
  r.series = std::move(series);
  fit_stage(r, fit_request, bootstrap_request.threads);
  // Only 0 means no bootstrap; a negative B goes on and is refused by bootstrap_of.
  if (bootstrap_request.B != 0) bootstrap_stage(r, bootstrap_request);
  set_warnings(r);
  return r;
}

// The first half of analyse(): a caller can look at the fit and then call add_bootstrap on the
// same Result.
Result analyse_fit(Series series, const FitRequest& fit_request, int threads) {
  Result r;
  r.series = std::move(series);
  fit_stage(r, fit_request, threads);
  set_warnings(r);
  return r;
}

// Needs a Result whose fit and diagnostics are filled, as analyse_fit leaves it. The warnings are
// built again because the bootstrap and its intervals bring their own.
void add_bootstrap(Result& r, const BootstrapRequest& request) {
  bootstrap_stage(r, request);
  set_warnings(r);
}

Result analyse(const std::string& path, const FitRequest& fit_request,
               const BootstrapRequest& bootstrap_request) {
  return analyse(load(path), fit_request, bootstrap_request);
}

}  // namespace brelvan::engine
