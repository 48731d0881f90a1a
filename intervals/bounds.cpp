/*
 * Decides for each bound whether the data determine it, and words the result for the user. The
 * reasons travel as bits: unbounded_reasons sets them for one bound, mark_unbounded gathers them
 * by level and parameter, and the two sentence builders turn their union into text through
 * reason_clauses. mark_unbounded judges both levels before it writes a warning, because one
 * sentence covers the 95 % and the 90 % interval of a parameter.
 */
#include "intervals/bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "intervals/warnings.h"

namespace brelvan {

namespace {

bool is_level(int p) { return p == 1 || p == 3; }

// The reasons as the clauses of one sentence about one interval or percentile of p, or several.
std::string reason_clauses(int p, unsigned reasons, bool plural) {
  std::vector<std::string> clauses;
  // The wording knows two sides only, t1 for p = 1 and t2 otherwise. That holds because
  // unbounded_reasons sets kFewPoints for levels alone.
  if (reasons & kFewPoints)
    clauses.push_back(std::string("a bound comes from a ramp that leaves fewer than two data "
                                  "points ") +
                      (p == 1 ? "at or before t1" : "at or after t2") +
                      ", so that one point at most pins the level there");
  if (reasons & kUnreachable)
    clauses.push_back(
        "the critical value at the bound is not finite (the simulated world cannot reach it)");
  if (reasons & kBeyondData)
    clauses.push_back(std::string(plural ? "they reach" : "it reaches") +
                      (is_level(p) ? " beyond the range of the data by more than their spread"
                                   : " beyond the fit interval"));
  std::string out;
  for (size_t k = 0; k < clauses.size(); ++k) out += (k == 0 ? "" : "; ") + clauses[k];
  return out;
}

}  // namespace

// The times are read off the ends, which relies on their increasing order; the values have no
// order and are scanned. x[0] seeds both extremes, so one point gives a spread of 0.
DataRange data_range(const float* t, const float* x, int n) {
  DataRange r{t[0], t[n - 1], x[0], x[0]};
  for (int k = 1; k < n; ++k) {
    r.xmin = std::min(r.xmin, double(x[k]));
    r.xmax = std::max(r.xmax, double(x[k]));
  }
  return r;
}

unsigned unbounded_reasons(int p, double bound, const DataRange& range, int side_points,
                           bool critical_finite) {
  // Must come first: a NaN fails the range comparison below and would otherwise be reported as
  // kBeyondData.
  if (std::isnan(bound)) return 0;
  unsigned reasons = 0;
  if (is_level(p) && side_points < 2) reasons |= kFewPoints;
  if (!critical_finite) reasons |= kUnreachable;
  double lo, hi;
  if (is_level(p)) {
    // Values from 2 to 5 have a spread of 3 and admit levels from -1 to 8. A constant series has a
    // spread of 0 and admits its own value alone.
    const double spread = range.xmax - range.xmin;
    lo = range.xmin - spread, hi = range.xmax + spread;
  } else if (p == 4) {
    lo = 0.0, hi = range.tmax - range.tmin;
  } else {
    lo = range.tmin, hi = range.tmax;
  }
  // The limits themselves are allowed. An infinite bound fails the test, so it is marked even when
  // the critical value is finite.
  if (!(bound >= lo && bound <= hi)) reasons |= kBeyondData;
  return reasons;
}

std::string unbounded_interval_warning(int p, const BoundReasons& r95, const BoundReasons& r90) {
  const bool at95 = (r95.lower | r95.upper) != 0, at90 = (r90.lower | r90.upper) != 0;
  if (!at95 && !at90) return "";
  const bool lower = (r95.lower | r90.lower) != 0, upper = (r95.upper | r90.upper) != 0;
  const bool plural = at95 && at90;
  // The union over four bounds: the sentence gives each reason once and does not say which bound
  // or level it belongs to.
  const unsigned reasons = r95.lower | r95.upper | r90.lower | r90.upper;
  std::string s = "The calibrated ";
  s += plural ? "95 % and 90 % intervals" : at95 ? "95 % interval" : "90 % interval";
  s += std::string(" of ") + kParameterNames[p] + (plural ? " are" : " is") +
       " not bounded by the data: " + reason_clauses(p, reasons, plural) + ". ";
  s += plural ? "Their " : "Its ";
  s += lower && upper ? "lower and upper bounds are" : lower ? "lower bound is" : "upper bound is";
  s += " given as unbounded.";
  return s;
}

std::string unbounded_percentile_warning(int p, const unsigned reasons[4]) {
  static const char* const kNames[4] = {"2.5 %", "5 %", "95 %", "97.5 %"};
  std::vector<const char*> which;
  unsigned all = 0;
  for (int k = 0; k < 4; ++k)
    if (reasons[k]) which.push_back(kNames[k]), all |= reasons[k];
  if (which.empty()) return "";
  const bool plural = which.size() > 1;
  std::string s = "The bootstrap's ";
  for (size_t k = 0; k < which.size(); ++k)
    s += std::string(k == 0 ? "" : k + 1 == which.size() ? " and " : ", ") + which[k];
  s += std::string(plural ? " percentiles" : " percentile") + " of " + kParameterNames[p] +
       (plural ? " are" : " is") + " not bounded by the data: " + reason_clauses(p, all, plural) +
       ". " + (plural ? "They are" : "It is") + " given as unbounded.";
  return s;
}

namespace calibration {

// The last index of side and unreachable is 0 for the lower bound and 1 for the upper, the first
// is 0 for 95 % and 1 for 90 %. The middle index of side is 0 for x1 and 1 for x2, while that of
// unreachable is the parameter.
void mark_unbounded(const DataRange& range, const int side[2][2][2],
                    const bool unreachable[2][kParameterCount][2], CalibratedIntervals& out) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (int l = 0; l < 2; ++l) {
    IntervalSet& set = l == 0 ? out.level95 : out.level90;
    UnboundedSet& marks = l == 0 ? out.unbounded95 : out.unbounded90;
    for (int p = 0; p < kParameterCount; ++p) {
      ParameterInterval& v = parameter_member(set, p);
      BoundReasons& m = parameter_member(marks, p);
      // For a time q is 1 but is not used: the count passed is then 2, which raises no reason.
      const int q = p == 1 ? 0 : 1, level = p == 1 || p == 3;
      m.lower = unbounded_reasons(p, v.lower, range, level ? side[l][q][0] : 2,
                                  !unreachable[l][p][0]);
      m.upper = unbounded_reasons(p, v.upper, range, level ? side[l][q][1] : 2,
                                  !unreachable[l][p][1]);
      // Overwritten only after the reasons are stored. A second pass over the same set would find
      // NaN, get 0 from unbounded_reasons and erase the marks.
      if (m.lower) v.lower = kNaN;
      if (m.upper) v.upper = kNaN;
    }
  }
  for (int p = 0; p < kParameterCount; ++p) {
    const std::string w = unbounded_interval_warning(p, parameter_member(out.unbounded95, p),
                                                     parameter_member(out.unbounded90, p));
    if (!w.empty()) out.warnings.push_back(w);
  }
}

}  // namespace calibration

}  // namespace brelvan
