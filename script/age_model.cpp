/*
 * Prints the results of an age ensemble as plain text, for a single series and for the lags
 * between two. The series summary is a table whose columns line up by fixed widths, with bound
 * filling the cells; the lag summary is running lines of bracketed limits made by limits and
 * fixed2. An end that is not finite reads kUnbounded in the table and nan in the brackets.
 */
#include "script/age_model.h"

#include <cmath>
#include <cstdio>

#include "console/format.h"
#include "script/output.h"

namespace brelvan::script {

namespace {

// kUnbounded is padded on the left to the width of 10 that a number gets. It must not be longer
// than that: the subtraction is unsigned and would wrap to a huge count.
std::string bound(double v) {
  return std::isfinite(v) ? real(10, 3, v)
                          : std::string(10 - std::string(kUnbounded).size(), ' ') + kUnbounded;
}

std::string fixed2(double v) {
  if (!std::isfinite(v)) return "nan";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string limits(double lower, double upper) {
  return "[" + fixed2(lower) + ", " + fixed2(upper) + "]";
}

}  // namespace

void write_lag_age_summary(std::ostream& out, const events::EnsembleLags& e,
                           const std::string& file) {
  out << "  age model " << file << ": " << e.members_used << " members used, "
      << e.a.not_monotonic << " left out as not monotonic in depth, " << e.a.incomplete
      << " with missing ages, " << e.a.failed << " not fitted; " << e.resamples
      << " resamples pooled\n";
  out << "  lags B - A with the age model (fit: the median age scale's resampled lags, ages: the "
         "members' lags, total: members and resamples pooled):\n";
  const char* names[3] = {"t1      ", "t2      ", "midpoint"};
  for (int i = 0; i < 3; ++i) {
    out << "  " << names[i];
    for (const auto& [kind, l] : {std::pair{"fit", &e.fit[i]}, std::pair{"ages", &e.ages[i]},
                                  std::pair{"total", &e.total[i]}})
      out << "  " << kind << " 95 % " << limits(l->p2_5, l->p97_5) << " 90 % "
          << limits(l->p5, l->p95);
    out << '\n';
  }
  // Index 0 is printed as t1, so this line relies on kTimingParameters starting with t1.
  out << "  t1 itself (95 %): A ages " << limits(e.a.ages[0].lower, e.a.ages[0].upper)
      << " total " << limits(e.a.total[0].lower, e.a.total[0].upper) << ", B ages "
      << limits(e.b.ages[0].lower, e.b.ages[0].upper) << " total "
      << limits(e.b.total[0].lower, e.b.total[0].upper) << '\n';
}

void write_age_summary(std::ostream& out, const engine::EnsembleResult& e,
                       const std::string& file) {
  out << " \nage model " << file << ": " << e.members_used << " members used, "
      << e.not_monotonic << " left out as not monotonic in depth, " << e.incomplete
      << " with missing ages, " << e.failed << " not fitted; " << e.t1.size()
      << " resamples pooled\n";
  out << "fit on the median age scale (" << e.fit_method << "), ages: the members' fits, "
      << "total: members and resamples pooled\n \n   ";
  // Each label is padded to 12 characters after blanks(1), to sit over a bound of 10 after
  // blanks(3); "fit 2.5 %" has 9 and gets 3 spaces. "total 97.5 %" fills all 12, so a longer label
  // would wrap the unsigned subtraction.
  for (const char* label : {"fit 2.5 %", "fit 97.5 %", "ages 2.5 %", "ages 97.5 %",
                            "total 2.5 %", "total 97.5 %"})
    out << blanks(1) << std::string(12 - std::string(label).size(), ' ') << label;
  out << '\n';
  for (std::size_t i = 0; i < engine::kTimingParameters.size(); ++i) {
    out << kParameterLabels[engine::kTimingParameters[i]];
    // The order here, lower before upper within fit, ages and total, has to match the labels
    // above.
    for (const engine::AgeInterval& v : {e.fit[i], e.ages[i], e.total[i]})
      out << blanks(3) << bound(v.lower) << blanks(3) << bound(v.upper);
    out << '\n';
  }
}

}  // namespace brelvan::script
